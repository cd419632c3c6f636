// The base of every receiver the media engine hands data to: the caller stores the data pointer
// and the length (and a value) in the object, then calls OnData.
#pragma once

namespace cricket {

class CVR_CallBackAdapt {
public:
    explicit CVR_CallBackAdapt(void* data = nullptr, int len = 0) : data_(data), len_(len) {}
    virtual ~CVR_CallBackAdapt() = default;
    virtual void OnData() {}
    virtual void OnPointer(void*) {}

    void* data_ = nullptr;
    int value_ = 0;
    int len_ = 0;
};

}  // namespace cricket
