// The XMPP stream parser on arbitrary bytes, fed in two pieces, with every stanza printed and
// parsed back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compat/jingle/portable/xmlparser.h"

namespace {
struct Sink : buzz::XmppStanzaParseHandler {
    void StartStream(const buzz::XmlElement* header) override { (void)header->Str(); }
    void Stanza(const buzz::XmlElement* stanza) override {
        std::unique_ptr<buzz::XmlElement> again(buzz::ParseXml(stanza->Str()));
        if (!again || again->Str() != stanza->Str()) {
            __builtin_trap();  // printing must give back the same tree
        }
    }
    void EndStream() override {}
    void XmlError() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Sink sink;
    buzz::XmppStanzaParser parser(&sink);
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    const char* text = reinterpret_cast<const char*>(data);
    if (parser.Parse(text, cut, false)) {
        parser.Parse(text + cut, size - cut, false);
    }
    return 0;
}
