// XML parsing over expat with namespaces: whole documents into an element tree, and the
// XMPP stream, whose header is reported on its own and whose stanzas (the header's direct
// children) are reported whole. Document type declarations are refused (XMPP forbids them),
// and a stanza larger than the limit ends the stream with an error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "compat/jingle/portable/xmlelement.h"

typedef struct XML_ParserStruct* XML_Parser;

namespace buzz {

// The whole text as one element; null when it is not well-formed XML.
XmlElement* ParseXml(const std::string& text);

class XmppStanzaParseHandler {
public:
    virtual ~XmppStanzaParseHandler() = default;
    // The stream header, without children.
    virtual void StartStream(const XmlElement* header) = 0;
    virtual void Stanza(const XmlElement* stanza) = 0;
    virtual void EndStream() = 0;
    virtual void XmlError() = 0;
};

class XmppStanzaParser {
public:
    static constexpr size_t kMaxStanzaBytes = 1 << 20;

    explicit XmppStanzaParser(XmppStanzaParseHandler* handler);
    ~XmppStanzaParser();
    XmppStanzaParser(const XmppStanzaParser&) = delete;
    XmppStanzaParser& operator=(const XmppStanzaParser&) = delete;

    // False once the input was not well-formed (the handler heard XmlError).
    bool Parse(const char* data, size_t length, bool isFinal);
    // Forgets the stream: the next bytes start a new document.
    void Reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace buzz
