/*
 * Parses, normalises, prints and orders XMPP addresses. The text constructor only splits its input
 * and hands the parts to the three-part constructor, the one place that checks them and marks an
 * address valid. Input that fails leaves the object empty and invalid, with no exception, so
 * callers must ask IsValid. Since node and domain are stored in lower case, the comparisons are
 * plain string comparisons.
 */
#include "compat/jingle/portable/jid.h"

namespace buzz {

const Jid JID_EMPTY;

namespace {

// Works on ASCII letters alone, whatever the locale; the bytes of UTF-8 sequences pass through
// unchanged.
std::string Lower(const std::string& s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The limit is 1023 bytes, not characters. An empty part passes, so the caller has to require the
// domain itself. The unsigned char matters: as negative chars, UTF-8 bytes would fall below 0x21
// and be refused.
bool ValidPart(const std::string& s, const char* forbidden) {
    if (s.size() > 1023) {
        return false;
    }
    for (unsigned char c : s) {
        if (c < 0x21 || c == 0x7f) {
            return false;
        }
        for (const char* f = forbidden; *f; ++f) {
            if (c == static_cast<unsigned char>(*f)) {
                return false;
            }
        }
    }
    return true;
}

// Looser than ValidPart: spaces and punctuation are allowed, and only control characters are
// refused.
bool ValidResource(const std::string& s) {
    if (s.size() > 1023) {
        return false;
    }
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

Jid::Jid(const std::string& text) {
    // The slash is sought before the "@" because a resource may contain both: "a@b/c@d/e" gives
    // node "a", domain "b" and resource "c@d/e".
    const size_t slash = text.find('/');
    const std::string bare = text.substr(0, slash);
    const size_t at = bare.find('@');
    std::string node;
    std::string domain = bare;
    if (at != std::string::npos) {
        node = bare.substr(0, at);
        domain = bare.substr(at + 1);
        // "@b" has to be refused here, since the three-part constructor takes an empty node to
        // mean an address without one.
        if (node.empty()) {
            return;
        }
    }
    std::string resource;
    if (slash != std::string::npos) {
        resource = text.substr(slash + 1);
        if (resource.empty()) {
            return;
        }
    }
    *this = Jid(node, domain, resource);
}

Jid::Jid(const std::string& node, const std::string& domain, const std::string& resource) {
    if (domain.empty() || !ValidPart(node, "\"&'/:<>@") || !ValidPart(domain, "@/\"&'<>:") ||
        !ValidResource(resource)) {
        return;
    }
    node_ = Lower(node);
    domain_ = Lower(domain);
    resource_ = resource;
    valid_ = true;
}

std::string Jid::Str() const {
    if (!valid_) {
        return std::string();
    }
    std::string s;
    if (!node_.empty()) {
        s = node_ + "@";
    }
    s += domain_;
    if (!resource_.empty()) {
        s += "/" + resource_;
    }
    return s;
}

Jid Jid::BareJid() const {
    return valid_ ? Jid(node_, domain_, std::string()) : Jid();
}

bool Jid::BareEquals(const Jid& o) const {
    return valid_ == o.valid_ && node_ == o.node_ && domain_ == o.domain_;
}

bool Jid::operator==(const Jid& o) const {
    return BareEquals(o) && resource_ == o.resource_;
}

// Invalid addresses sort before valid ones, then node, domain and resource decide in turn. The
// result is 0 exactly when operator== holds.
int Jid::Compare(const Jid& o) const {
    if (valid_ != o.valid_) {
        return valid_ ? 1 : -1;
    }
    if (int c = node_.compare(o.node_)) {
        return c;
    }
    if (int c = domain_.compare(o.domain_)) {
        return c;
    }
    return resource_.compare(o.resource_);
}

}  // namespace buzz
