#include "compat/jingle/portable/xmlparser.h"

#include <expat.h>

#include <cstring>
#include <vector>

namespace buzz {

namespace {

const char kSeparator = '\n';

QName SplitName(const char* name) {
    const std::string text(name);
    const size_t cut = text.find(kSeparator);
    if (cut == std::string::npos) {
        return QName(std::string(), text);
    }
    return QName(text.substr(0, cut), text.substr(cut + 1));
}

XmlElement* MakeElement(const char* name, const char** attrs) {
    XmlElement* e = new XmlElement(SplitName(name));
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
        e->SetAttr(SplitName(attrs[i]), attrs[i + 1]);
    }
    return e;
}

// Builds elements from expat's events. depthBase: the depth at which whole elements are
// collected (0 for a document, 1 for stanzas of a stream).
struct Builder {
    XML_Parser parser = nullptr;
    std::vector<XmlElement*> stack;
    XmlElement* done = nullptr;
    bool failed = false;
    int depth = 0;
    size_t bytes = 0;
    XmppStanzaParseHandler* handler = nullptr;  // stream parsing only
    bool error = false;
    // Namespace declarations of the element about to start (kept on the stream header).
    std::vector<std::pair<std::string, std::string>> decls;

    ~Builder() { Clear(); }
    void Clear() {
        if (!stack.empty()) {
            delete stack.front();
        }
        stack.clear();
        delete done;
        done = nullptr;
        bytes = 0;
    }
};

void Fail(Builder* b) {
    b->failed = true;
    XML_StopParser(b->parser, XML_FALSE);
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Fail(static_cast<Builder*>(data));
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
    Fail(static_cast<Builder*>(data));
}

XML_Parser NewParser(Builder* b) {
    XML_Parser p = XML_ParserCreateNS(nullptr, kSeparator);
    XML_SetUserData(p, b);
    XML_SetStartDoctypeDeclHandler(p, OnDoctype);
    XML_SetEntityDeclHandler(p, OnEntityDecl);
    b->parser = p;
    return p;
}

// ---- whole documents ----

void XMLCALL DocStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    Builder* b = static_cast<Builder*>(data);
    XmlElement* e = MakeElement(name, attrs);
    if (!b->stack.empty()) {
        b->stack.back()->AddElement(e);
    }
    b->stack.push_back(e);
}

void XMLCALL DocEnd(void* data, const XML_Char*) {
    Builder* b = static_cast<Builder*>(data);
    if (b->stack.size() == 1) {
        b->done = b->stack.back();
    }
    b->stack.pop_back();
}

void XMLCALL DocText(void* data, const XML_Char* s, int len) {
    Builder* b = static_cast<Builder*>(data);
    if (!b->stack.empty()) {
        b->stack.back()->AddText(std::string(s, static_cast<size_t>(len)));
    }
}

}  // namespace

XmlElement* ParseXml(const std::string& text) {
    Builder b;
    XML_Parser p = NewParser(&b);
    XML_SetElementHandler(p, DocStart, DocEnd);
    XML_SetCharacterDataHandler(p, DocText);
    const bool ok =
        XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok || b.failed || !b.done) {
        // A document that failed midway leaves its root on the stack; Clear deletes it.
        return nullptr;
    }
    XmlElement* result = b.done;
    b.done = nullptr;
    return result;
}

// ---- the XMPP stream ----

struct XmppStanzaParser::State {
    Builder b;
};

static void XMLCALL StreamStart(void* data, const XML_Char* name, const XML_Char** attrs);
static void XMLCALL StreamEnd(void* data, const XML_Char* name);
static void XMLCALL StreamText(void* data, const XML_Char* s, int len);
static void XMLCALL StreamNsDecl(void* data, const XML_Char* prefix, const XML_Char* uri) {
    Builder& b = *static_cast<Builder*>(data);
    if (b.depth == 0) {
        b.decls.emplace_back(prefix ? prefix : "", uri ? uri : "");
    }
}

XmppStanzaParser::XmppStanzaParser(XmppStanzaParseHandler* handler) : state_(new State) {
    state_->b.handler = handler;
    Reset();
}

XmppStanzaParser::~XmppStanzaParser() {
    if (state_->b.parser) {
        XML_ParserFree(state_->b.parser);
    }
}

void XmppStanzaParser::Reset() {
    Builder& b = state_->b;
    if (b.parser) {
        XML_ParserFree(b.parser);
        b.parser = nullptr;
    }
    b.Clear();
    b.depth = 0;
    b.failed = false;
    b.error = false;
    XML_Parser p = NewParser(&b);
    XML_SetElementHandler(p, StreamStart, StreamEnd);
    XML_SetCharacterDataHandler(p, StreamText);
    XML_SetStartNamespaceDeclHandler(p, StreamNsDecl);
}

bool XmppStanzaParser::Parse(const char* data, size_t length, bool isFinal) {
    Builder& b = state_->b;
    if (b.error) {
        return false;
    }
    // The handler must not reset the parser from inside its callbacks; a reset asked for while
    // a chunk is parsed is done by the owner after Parse returns.
    for (;;) {
        const size_t chunk = length > (1u << 20) ? (1u << 20) : length;
        const bool last = isFinal && chunk == length;
        const XML_Status st =
            XML_Parse(b.parser, data, static_cast<int>(chunk), last ? XML_TRUE : XML_FALSE);
        if (st != XML_STATUS_OK || b.failed) {
            if (!b.error) {
                b.error = true;
                b.handler->XmlError();
            }
            return false;
        }
        data += chunk;
        length -= chunk;
        if (length == 0) {
            return true;
        }
    }
}

static void XMLCALL StreamStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    Builder& b = *static_cast<Builder*>(data);
    const int depth = b.depth++;
    if (depth == 0) {
        std::unique_ptr<XmlElement> header(MakeElement(name, attrs));
        for (const auto& d : b.decls) {
            header->SetAttr(d.first.empty() ? QName("", "xmlns") : QName("xmlns", d.first),
                            d.second);
        }
        b.decls.clear();
        b.handler->StartStream(header.get());
        return;
    }
    XmlElement* e = MakeElement(name, attrs);
    for (int i = 0; attrs[i]; ++i) {
        b.bytes += strlen(attrs[i]) + 4;
    }
    b.bytes += strlen(name) + 8;
    if (!b.stack.empty()) {
        b.stack.back()->AddElement(e);
    }
    b.stack.push_back(e);
    if (b.bytes > XmppStanzaParser::kMaxStanzaBytes) {
        Fail(&b);
    }
}

static void XMLCALL StreamEnd(void* data, const XML_Char*) {
    Builder& b = *static_cast<Builder*>(data);
    const int depth = --b.depth;
    if (depth == 0) {
        b.handler->EndStream();
        return;
    }
    XmlElement* e = b.stack.back();
    b.stack.pop_back();
    if (depth == 1) {
        std::unique_ptr<XmlElement> stanza(e);
        b.bytes = 0;
        b.handler->Stanza(stanza.get());
    }
}

static void XMLCALL StreamText(void* data, const XML_Char* text, int len) {
    Builder& b = *static_cast<Builder*>(data);
    if (b.stack.empty()) {
        return;  // white space between stanzas
    }
    b.bytes += static_cast<size_t>(len);
    b.stack.back()->AddText(std::string(text, static_cast<size_t>(len)));
    if (b.bytes > XmppStanzaParser::kMaxStanzaBytes) {
        Fail(&b);
    }
}

}  // namespace buzz
