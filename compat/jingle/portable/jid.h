// An XMPP address: node@domain/resource. Parsing is strict about the shape (a domain is
// required, no empty node before "@", no empty resource after "/") and folds node and domain
// to lower case (ASCII), keeping the resource as given.
#pragma once

#include <string>

namespace buzz {

class Jid {
public:
    Jid() = default;
    explicit Jid(const std::string& text);
    Jid(const std::string& node, const std::string& domain, const std::string& resource);

    const std::string& node() const { return node_; }
    const std::string& domain() const { return domain_; }
    const std::string& resource() const { return resource_; }

    std::string Str() const;
    Jid BareJid() const;
    bool IsValid() const { return valid_; }
    bool IsBare() const { return valid_ && resource_.empty(); }
    bool IsFull() const { return valid_ && !resource_.empty(); }
    bool BareEquals(const Jid& other) const;

    bool operator==(const Jid& o) const;
    bool operator!=(const Jid& o) const { return !(*this == o); }
    int Compare(const Jid& o) const;

private:
    std::string node_;
    std::string domain_;
    std::string resource_;
    bool valid_ = false;
};

extern const Jid JID_EMPTY;

}  // namespace buzz
