// The XML element tree of the XMPP code, under libjingle's names: qualified names, elements
// with ordered attributes and mixed children, and printing with namespace declarations.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace buzz {

extern const char STR_EMPTY[];

class QName {
public:
    QName() = default;
    QName(const std::string& ns, const std::string& local) : ns_(ns), local_(local) {}
    // "ns:local" is not parsed; a single text is a local name without namespace.
    explicit QName(const std::string& local) : local_(local) {}
    const std::string& Namespace() const { return ns_; }
    const std::string& LocalPart() const { return local_; }
    // "{ns}local", or the local part alone without namespace.
    std::string Merged() const;
    bool operator==(const QName& o) const { return ns_ == o.ns_ && local_ == o.local_; }
    bool operator!=(const QName& o) const { return !(*this == o); }
    bool operator<(const QName& o) const { return ns_ != o.ns_ ? ns_ < o.ns_ : local_ < o.local_; }

private:
    std::string ns_;
    std::string local_;
};

class XmlElement;

// A child of an element: an element or a run of text.
class XmlChild {
public:
    virtual ~XmlChild() = default;
    virtual bool IsText() const = 0;
    XmlElement* AsElement();
    const XmlElement* AsElement() const;
    const std::string& AsText() const;  // the text of a text child
};

class XmlText : public XmlChild {
public:
    explicit XmlText(const std::string& text) : text_(text) {}
    bool IsText() const override { return true; }
    const std::string& Text() const { return text_; }
    void AddText(const std::string& more) { text_ += more; }

private:
    std::string text_;
};

class XmlElement : public XmlChild {
public:
    explicit XmlElement(const QName& name);
    XmlElement(const QName& name, bool useDefaultNs);
    XmlElement(const XmlElement& other);  // deep copy
    XmlElement& operator=(const XmlElement&) = delete;
    ~XmlElement() override;

    bool IsText() const override { return false; }
    const QName& Name() const { return name_; }
    void SetName(const QName& name) { name_ = name; }

    // Attributes keep the order in which they were first set.
    const std::string& Attr(const QName& name) const;  // empty when absent
    bool HasAttr(const QName& name) const;
    void SetAttr(const QName& name, const std::string& value);
    void AddAttr(const QName& name, const std::string& value) { SetAttr(name, value); }
    void ClearAttr(const QName& name);
    const std::vector<std::pair<QName, std::string>>& Attrs() const { return attrs_; }

    // Children: all of them, or the elements only, or those of one name.
    const std::vector<XmlChild*>& Children() const { return children_; }
    XmlElement* FirstElement() const;
    XmlElement* NextElement(const XmlElement* after) const;  // sibling after `after`
    XmlElement* FirstNamed(const QName& name) const;
    XmlElement* NextNamed(const XmlElement* after, const QName& name) const;
    XmlElement* FirstWithNamespace(const std::string& ns) const;
    std::vector<XmlElement*> Elements() const;

    // The concatenated text children.
    std::string BodyText() const;
    void SetBodyText(const std::string& text);
    std::string TextNamed(const QName& name) const;  // body of the first such child

    // Takes ownership.
    void AddElement(XmlElement* child);
    void AddText(const std::string& text);
    void ClearChildren();
    // Removes and deletes the first such child element.
    void RemoveChild(XmlElement* child);

    // Printed with its own namespace declarations, e.g. for logs and tests.
    std::string Str() const;

private:
    QName name_;
    std::vector<std::pair<QName, std::string>> attrs_;
    std::vector<XmlChild*> children_;
};

// Writes elements with namespace declarations. Namespaces given as already declared (the
// stream's default namespace and its prefixes) are not declared again.
class XmlPrinter {
public:
    static void PrintXml(
        std::string* out, const XmlElement* element,
        const std::vector<std::pair<std::string, std::string>>* declared = nullptr);
    static std::string Escape(const std::string& text, bool attribute);
};

}  // namespace buzz
