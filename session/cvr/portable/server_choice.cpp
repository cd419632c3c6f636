/*
 * Picks the XMPP host for each login and keeps the list that the logins rotate through.
 * SetServerList, SetServer and OnServerListReceived change the state that Choose reads: a fixed
 * host, when set, goes before the rotating list, and index_ is the place of the next host in that
 * list.
 */
#include "session/cvr/portable/server_choice.h"

#include <algorithm>
#include <cstring>

#include "session/cvr/base/portable/service_settings.h"
#include "session/cvr/portable/server_registry.h"

int ServerChoice::ParseServerList(const std::string& text, std::vector<std::string>* list) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            list->push_back(text.substr(start, end - start));
        }
        // When end is text.size(), this passes the loop bound and ends the scan, so an empty text
        // or a trailing space adds nothing.
        start = end + 1;
    }
    return static_cast<int>(list->size());
}

int ServerChoice::SetServerList(const std::string& text) {
    current_.clear();
    return ParseServerList(text, &current_);
}

void ServerChoice::GetServerList(char* buffer, size_t size) const {
    if (!buffer || size == 0) {
        return;
    }
    size_t used = 0;
    for (const std::string& host : current_) {
        // Counts one byte for the space and one for the NUL: with size 8, the hosts abc and de
        // take 7 bytes and the NUL the last. The first host that does not fit ends the copy, even
        // if a later one would fit.
        if (used + host.size() + 1 + 1 > size) {
            break;
        }
        memcpy(buffer + used, host.data(), host.size());
        used += host.size();
        buffer[used++] = ' ';
    }
    buffer[used] = '\0';
}

void ServerChoice::SetServer(const std::string& text) {
    if (text == "auto") {
        // Before the first FillBuiltIn this copies an empty list, which Choose then fills.
        current_ = built_in_;
        fixed_.clear();
    } else {
        fixed_ = text;
    }
}

void ServerChoice::FillBuiltIn() {
    if (built_in_.empty()) {
        built_in_.push_back(cvr::kBrokerHost1);
        built_in_.push_back(cvr::kBrokerHost2);
    }
}

std::string ServerChoice::Choose(const std::string& domain, bool host_mode,
                                 ServerRegistry* registry) {
    if (domain != cvr::kAccountDomain) {
        return cvr::kProviderXmppHost;
    }
    if (host_mode) {
        std::string host;
        return ReadRegistryServerList(registry, &host) ? host : fixed_;
    }
    if (!fixed_.empty()) {
        return fixed_;
    }
    FillBuiltIn();
    if (current_.empty()) {
        current_ = built_in_;
        index_ = 0;
    }
    // The modulo covers a list that SetServerList made shorter without touching index_: index 4
    // with 3 hosts takes host 1, and index_ then becomes 0.
    const std::string host = current_[index_ % current_.size()];
    index_ = index_ + 1;
    if (index_ >= current_.size()) {
        index_ = 0;
    }
    return host;
}

void ServerChoice::OnServerListReceived(const std::vector<std::string>& received, bool host_mode,
                                        ServerRegistry* registry) {
    if (host_mode) {
        MergeRegistryServerList(registry, received);
        return;
    }
    if (!fixed_.empty() || received.empty()) {
        return;
    }
    FillBuiltIn();
    // The received hosts keep their order and come first; a built-in host they already name is not
    // added again.
    current_ = received;
    for (const std::string& host : built_in_) {
        if (std::find(current_.begin(), current_.end(), host) == current_.end()) {
            current_.push_back(host);
        }
    }
    index_ = 0;
}
