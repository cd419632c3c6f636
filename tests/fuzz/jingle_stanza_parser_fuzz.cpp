// The XMPP stream parser on arbitrary bytes, fed in two pieces, with every stanza printed and
// parsed back. The first byte chooses where the rest is cut; it is not part of the stream.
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
    if (size == 0) {
        return 0;
    }
    Sink sink;
    buzz::XmppStanzaParser parser(&sink);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const size_t cut = data[0] % (length + 1);
    if (parser.Parse(text, cut, false)) {
        parser.Parse(text + cut, length - cut, false);
    }
    return 0;
}
