/*
 * Holds an XML tree in memory and prints it with the namespace declarations it needs. An element
 * owns its children through raw pointers, so copying clones the subtree and destruction deletes
 * it. Printing walks the tree recursively with one shared list of declarations in scope: each
 * element appends its own, its children see them, and they are dropped when it ends. Names are
 * matched by namespace and local part; prefixes are not stored in the tree but chosen while
 * printing.
 */
#include "compat/jingle/portable/xmlelement.h"

#include <algorithm>

namespace buzz {

const char STR_EMPTY[] = "";
// Functions that return a reference fall back to this string, which outlives the call as a local
// one would not.
static const std::string kEmpty;
// The prefix "xml" is bound to this namespace by the XML standard, so it is printed without a
// declaration.
static const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";

std::string QName::Merged() const {
    return ns_.empty() ? local_ : "{" + ns_ + "}" + local_;
}

XmlElement* XmlChild::AsElement() {
    // The cast relies on there being just two kinds of child; a third kind that is not text would
    // be cast wrongly.
    return IsText() ? nullptr : static_cast<XmlElement*>(this);
}
const XmlElement* XmlChild::AsElement() const {
    return IsText() ? nullptr : static_cast<const XmlElement*>(this);
}
const std::string& XmlChild::AsText() const {
    return IsText() ? static_cast<const XmlText*>(this)->Text() : kEmpty;
}

XmlElement::XmlElement(const QName& name) : name_(name) {}
XmlElement::XmlElement(const QName& name, bool) : name_(name) {}

// Each child is cloned recursively, as two elements sharing a child would both delete it.
XmlElement::XmlElement(const XmlElement& other)
    : XmlChild(), name_(other.name_), attrs_(other.attrs_) {
    for (const XmlChild* child : other.children_) {
        if (child->IsText()) {
            children_.push_back(new XmlText(child->AsText()));
        } else {
            children_.push_back(new XmlElement(*child->AsElement()));
        }
    }
}

XmlElement::~XmlElement() {
    ClearChildren();
}

// An attribute set to an empty value looks the same as an absent one; HasAttr tells them apart.
const std::string& XmlElement::Attr(const QName& name) const {
    for (const auto& a : attrs_) {
        if (a.first == name) {
            return a.second;
        }
    }
    return kEmpty;
}

bool XmlElement::HasAttr(const QName& name) const {
    return std::any_of(attrs_.begin(), attrs_.end(),
                       [&name](const auto& a) { return a.first == name; });
}

// Replacing the value in place keeps the attribute's position and keeps names unique, which
// well-formed XML requires.
void XmlElement::SetAttr(const QName& name, const std::string& value) {
    for (auto& a : attrs_) {
        if (a.first == name) {
            a.second = value;
            return;
        }
    }
    attrs_.emplace_back(name, value);
}

void XmlElement::ClearAttr(const QName& name) {
    attrs_.erase(std::remove_if(attrs_.begin(), attrs_.end(),
                                [&name](const auto& a) { return a.first == name; }),
                 attrs_.end());
}

XmlElement* XmlElement::FirstElement() const {
    for (XmlChild* c : children_) {
        if (!c->IsText()) {
            return c->AsElement();
        }
    }
    return nullptr;
}

// Scans from the first child each time. The test comes before the mark, so `after` itself is not
// returned; if it is null or not a child of this element, the result is null.
XmlElement* XmlElement::NextElement(const XmlElement* after) const {
    bool seen = false;
    for (XmlChild* c : children_) {
        if (seen && !c->IsText()) {
            return c->AsElement();
        }
        if (c == after) {
            seen = true;
        }
    }
    return nullptr;
}

XmlElement* XmlElement::FirstNamed(const QName& name) const {
    for (XmlChild* c : children_) {
        if (!c->IsText() && c->AsElement()->Name() == name) {
            return c->AsElement();
        }
    }
    return nullptr;
}

// `after` need not bear the name itself; it only marks where the search begins.
XmlElement* XmlElement::NextNamed(const XmlElement* after, const QName& name) const {
    bool seen = false;
    for (XmlChild* c : children_) {
        if (seen && !c->IsText() && c->AsElement()->Name() == name) {
            return c->AsElement();
        }
        if (c == after) {
            seen = true;
        }
    }
    return nullptr;
}

XmlElement* XmlElement::FirstWithNamespace(const std::string& ns) const {
    for (XmlChild* c : children_) {
        if (!c->IsText() && c->AsElement()->Name().Namespace() == ns) {
            return c->AsElement();
        }
    }
    return nullptr;
}

std::vector<XmlElement*> XmlElement::Elements() const {
    std::vector<XmlElement*> out;
    for (XmlChild* c : children_) {
        if (!c->IsText()) {
            out.push_back(c->AsElement());
        }
    }
    return out;
}

// Takes direct text only: "x", an element containing "y", then "z" gives "xz".
std::string XmlElement::BodyText() const {
    std::string text;
    for (const XmlChild* c : children_) {
        if (c->IsText()) {
            text += c->AsText();
        }
    }
    return text;
}

// Drops child elements too, not only the old text, so pointers to them become invalid.
void XmlElement::SetBodyText(const std::string& text) {
    ClearChildren();
    AddText(text);
}

std::string XmlElement::TextNamed(const QName& name) const {
    const XmlElement* child = FirstNamed(name);
    return child ? child->BodyText() : std::string();
}

// Null is ignored, which keeps the list free of null entries; the loops over it do not check for
// them.
void XmlElement::AddElement(XmlElement* child) {
    if (child) {
        children_.push_back(child);
    }
}

// Text added right after text joins the same run instead of becoming a second child.
void XmlElement::AddText(const std::string& text) {
    if (!children_.empty() && children_.back()->IsText()) {
        static_cast<XmlText*>(children_.back())->AddText(text);
        return;
    }
    children_.push_back(new XmlText(text));
}

void XmlElement::ClearChildren() {
    for (XmlChild* c : children_) {
        delete c;
    }
    children_.clear();
}

// Compares pointers, not names, and looks at direct children only. The caller's pointer is dead
// once the child was found.
void XmlElement::RemoveChild(XmlElement* child) {
    auto it = std::find(children_.begin(), children_.end(), static_cast<XmlChild*>(child));
    if (it != children_.end()) {
        delete *it;
        children_.erase(it);
    }
}

std::string XmlElement::Str() const {
    std::string out;
    XmlPrinter::PrintXml(&out, this);
    return out;
}

// A parser turns a raw carriage return into a line feed, and raw line feeds and tabs in attribute
// values into spaces, so these are written as character references to survive a round trip. Quotes
// need escaping only inside attributes. Bytes of multi-byte UTF-8 characters match no case and
// pass unchanged.
std::string XmlPrinter::Escape(const std::string& text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                } else {
                    out += c;
                }
                break;
            case '\'':
                if (attribute) {
                    out += "&apos;";
                } else {
                    out += c;
                }
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                if (attribute) {
                    out += "&#10;";
                } else {
                    out += c;
                }
                break;
            case '\t':
                if (attribute) {
                    out += "&#9;";
                } else {
                    out += c;
                }
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

// Scope of namespace declarations: prefix ("" = default) to URI, innermost last.
using Scope = std::vector<std::pair<std::string, std::string>>;

// Searches from the innermost declaration outwards. The result points into the scope, so it must
// be used before the scope grows.
const std::string* FindPrefix(const Scope& scope, const std::string& uri, bool allowDefault) {
    for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
        if (it->second != uri || (it->first.empty() && !allowDefault)) {
            continue;
        }
        // The prefix must not be shadowed by an inner declaration.
        bool shadowed = false;
        // With p bound to A outside and to B inside, a search for A finds the outer p but must
        // reject it, as p now means B.
        for (auto in = scope.rbegin(); in != it; ++in) {
            if (in->first == it->first) {
                shadowed = true;
                break;
            }
        }
        if (!shadowed) {
            return &it->first;
        }
    }
    return nullptr;
}

// Without a default declaration the result is empty, so an element without namespace matches it
// and needs no declaration.
const std::string& DefaultNs(const Scope& scope) {
    for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
        if (it->first.empty()) {
            return it->second;
        }
    }
    return kEmpty;
}

void Print(std::string* out, const XmlElement* e, Scope& scope) {
    // Declarations added from here on belong to this element and are cut off at the end, so its
    // siblings do not see them.
    const size_t mark = scope.size();
    std::string decls;
    const std::string& ns = e->Name().Namespace();
    std::string tag;
    // The current default namespace is preferred, then a visible prefix, then a new default. An
    // element without namespace cannot take a prefix; under a non-empty default it declares an
    // empty one, which cancels the inherited namespace.
    if (ns == DefaultNs(scope)) {
        tag = e->Name().LocalPart();
    } else if (const std::string* prefix = ns.empty() ? nullptr : FindPrefix(scope, ns, false)) {
        tag = *prefix + ":" + e->Name().LocalPart();
    } else {
        tag = e->Name().LocalPart();
        scope.emplace_back("", ns);
        decls += " xmlns=\"" + XmlPrinter::Escape(ns, true) + "\"";
    }
    std::string attrs;
    int counter = 0;
    for (const auto& a : e->Attrs()) {
        const std::string& ans = a.first.Namespace();
        std::string name;
        if (ans.empty()) {
            name = a.first.LocalPart();
        } else if (ans == kXmlNs) {
            // An attribute without prefix has no namespace, whatever the default is. So an
            // attribute in its element's own namespace still needs a prefix, even where the
            // element itself goes without one.
            name = "xml:" + a.first.LocalPart();
        } else if (const std::string* prefix = FindPrefix(scope, ans, false)) {
            name = *prefix + ":" + a.first.LocalPart();
        } else {
            std::string fresh;
            // Numbers restart for each element, and prefixes in scope are skipped: where an
            // ancestor declared ns1, the next new one is ns2. A later attribute of the same
            // namespace finds this entry and reuses it.
            do {
                fresh = "ns" + std::to_string(++counter);
            } while (std::any_of(scope.begin(), scope.end(),
                                 [&fresh](const auto& s) { return s.first == fresh; }));
            scope.emplace_back(fresh, ans);
            decls += " xmlns:" + fresh + "=\"" + XmlPrinter::Escape(ans, true) + "\"";
            name = fresh + ":" + a.first.LocalPart();
        }
        attrs += " " + name + "=\"" + XmlPrinter::Escape(a.second, true) + "\"";
    }
    *out += "<" + tag + decls + attrs;
    // An empty text run still counts as a child, so such an element gets separate start and end
    // tags.
    if (e->Children().empty()) {
        *out += "/>";
    } else {
        *out += ">";
        for (const XmlChild* c : e->Children()) {
            if (c->IsText()) {
                *out += XmlPrinter::Escape(c->AsText(), false);
            } else {
                Print(out, c->AsElement(), scope);
            }
        }
        *out += "</" + tag + ">";
    }
    scope.resize(mark);
}

}  // namespace

// Appends to `out`. The declared list is copied, so the caller's stays as it was; its later
// entries count as the inner ones, and an empty prefix means the default namespace.
void XmlPrinter::PrintXml(std::string* out, const XmlElement* element,
                          const std::vector<std::pair<std::string, std::string>>* declared) {
    Scope scope;
    if (declared) {
        scope = *declared;
    }
    Print(out, element, scope);
}

}  // namespace buzz
