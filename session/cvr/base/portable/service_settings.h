// Fixed settings of the internet layer. Each can be replaced at build time with a compiler
// definition of the same name, except the caps node, which follows the provider's web host.
#pragma once

#ifndef CVR_ACCOUNT_DOMAIN
#define CVR_ACCOUNT_DOMAIN "corvane.net"
#endif
#ifndef CVR_PROVIDER_XMPP_HOST
#define CVR_PROVIDER_XMPP_HOST "talk.provider.example"
#endif
#ifndef CVR_BROKER_HOST_1
#define CVR_BROKER_HOST_1 "xmpp1.corvane.net"
#endif
#ifndef CVR_BROKER_HOST_2
#define CVR_BROKER_HOST_2 "xmpp2.corvane.net"
#endif
// The chat provider's web host: the host part of the content namespaces of a call and of the
// client caps node. Its default is the host of the session library's own namespaces, which its
// peers speak.
#ifndef CVR_PROVIDER_WEB_HOST
#define CVR_PROVIDER_WEB_HOST "www.google.com"
#endif
// The provider's client caps node: a streamer's presence counts (its version, its capabilities)
// only with this node. It lies on the web host, so a deployment that names another host moves it
// along.
#define CVR_CAPS_CLIENT_NODE "http://" CVR_PROVIDER_WEB_HOST "/xmpp/client/caps"
// Appended to the password before its digest for "#cv#" accounts; the brokers expect it.
#ifndef CVR_PASSWORD_SUFFIX
#define CVR_PASSWORD_SUFFIX "c7v2rq"
#endif

namespace cvr {
constexpr const char kAccountDomain[] = CVR_ACCOUNT_DOMAIN;
constexpr const char kProviderXmppHost[] = CVR_PROVIDER_XMPP_HOST;
constexpr const char kBrokerHost1[] = CVR_BROKER_HOST_1;
constexpr const char kBrokerHost2[] = CVR_BROKER_HOST_2;
constexpr const char kProviderWebHost[] = CVR_PROVIDER_WEB_HOST;
constexpr const char kCapsClientNode[] = CVR_CAPS_CLIENT_NODE;
constexpr const char kPasswordSuffix[] = CVR_PASSWORD_SUFFIX;
static_assert(sizeof(kPasswordSuffix) == 7, "the password suffix has 6 characters");
constexpr int kXmppPort = 5222;
}  // namespace cvr
