#pragma once

// Names of the signalling messages, their members and the account-server
// endpoints, shared by the client and corvane-server. Header only.

#include <QLatin1String>

namespace corvane::wire {

using Name = QLatin1String;

// WebSocket path of the signalling server.
inline constexpr Name kSocketPath("/socket/websocket");

// Bare text the signalling server sends for an unknown or offline target.
inline constexpr Name kIdNotFound("IDNOTFOUND");

// Envelope kinds ("msg").
namespace msg {
inline constexpr Name kLogin("login");
inline constexpr Name kMessage("message");
inline constexpr Name kNotification("notification");
inline constexpr Name kResponse("response");
inline constexpr Name kRemFromBook("remfrombook");
inline constexpr Name kAddToBook("addtobook");
} // namespace msg

// "type" of a "message" envelope.
namespace type {
inline constexpr Name kInit("init");
inline constexpr Name kOffer("offer");
inline constexpr Name kAnswer("answer");
inline constexpr Name kCandidate("candidate");
inline constexpr Name kPeers("peers");
// "type" of the login answer.
inline constexpr Name kLogin("login");
// "type" of a notification.
inline constexpr Name kHostInBook("hostinbook");
inline constexpr Name kRemFromBook("remfrombook");
inline constexpr Name kAddToBook("addtobook");
} // namespace type

// Members.
namespace key {
inline constexpr Name kMsg("msg");
inline constexpr Name kFrom("from");
inline constexpr Name kTo("to");
inline constexpr Name kType("type");
inline constexpr Name kPayload("payload");
inline constexpr Name kDevice("device");
inline constexpr Name kResult("result");
inline constexpr Name kError("error");

// login
inline constexpr Name kControl("control");
inline constexpr Name kIdRemote("id_remote");
inline constexpr Name kPasswordRemote("password_remote");
inline constexpr Name kUsername("username");
inline constexpr Name kCountry("country");
inline constexpr Name kIpaddressLan("ipaddress_lan");
inline constexpr Name kIpaddressPublic("ipaddress_public");
inline constexpr Name kOsVersionNumber("os_version_number");
inline constexpr Name kOsVersionFull("os_version_full");
inline constexpr Name kComputerName("computer_name");
inline constexpr Name kComputerDescr("computer_descr");
inline constexpr Name kOrganizationName("organization_name");
inline constexpr Name kLanguage("language");
inline constexpr Name kVersionRemote("version_remote");
inline constexpr Name kService("service");
inline constexpr Name kScreenWidth("screen_width");
inline constexpr Name kScreenHeight("screen_height");
inline constexpr Name kOperatorUser("operator_user");
inline constexpr Name kOperatorPwd("operator_pwd");
inline constexpr Name kDeviceGuid("device_guid");
inline constexpr Name kRemoteGuid("remote_guid");
inline constexpr Name kIsOnbook("is_onbook");
inline constexpr Name kIdUser("id_user");
inline constexpr Name kPcRam("pc_ram");
inline constexpr Name kPcCpu("pc_cpu");
inline constexpr Name kVersion("version");
inline constexpr Name kNumMonitor("num_monitor");
inline constexpr Name kAllowOnlyViewing("allowonlyviewing");
inline constexpr Name kNotAllowAddAddressBook("notallowaddaddressbook");
inline constexpr Name kActiveMonitor("active_monitor");
inline constexpr Name kToken("token");

// login answer
inline constexpr Name kGuidRemote("guid_remote");
inline constexpr Name kAddressBooks("addressbooks");
inline constexpr Name kInfoVersion("info_version");
inline constexpr Name kIceServers("iceservers");
inline constexpr Name kYourIp("your_ip");
inline constexpr Name kAccessToken("access_token");
inline constexpr Name kId("id");
inline constexpr Name kCompany("company");

// notifications
inline constexpr Name kIdMasterAccount("id_master_account");

// address-book requests
inline constexpr Name kIdComputer("id_computer");
inline constexpr Name kIdLicense("id_license");
inline constexpr Name kIdTarget("id_target");
inline constexpr Name kPasswordTarget("password_target");

// ICE server entries
inline constexpr Name kTipo("tipo");
inline constexpr Name kUrl("url");
inline constexpr Name kPort("port");
inline constexpr Name kPassword("password");

// account server
inline constexpr Name kHashedPassword("hashed_password");
inline constexpr Name kIdPc("id_pc");
inline constexpr Name kValidationTotp("validation_totp");
inline constexpr Name kErr("err");
inline constexpr Name kWarning("warning");
inline constexpr Name kGatewayId("gateway_id");
inline constexpr Name kTargetHostId("target_host_id");
inline constexpr Name kMasterAccountId("master_account_id");
inline constexpr Name kIdSession("idsession");
inline constexpr Name kSessionId("session_id");
inline constexpr Name kEffectiveTime("effective_time");
inline constexpr Name kCpu("cpu");
inline constexpr Name kRam("ram");
inline constexpr Name kCustomPassword("custom_password");
inline constexpr Name kCrc("crc");
inline constexpr Name kAuthUri("auth_uri");
inline constexpr Name kErrors("errors");
inline constexpr Name kMessage("message");
inline constexpr Name kGroups("groups");
inline constexpr Name kIsHostConnected("is_host_connected");
inline constexpr Name kIsProtected("is_protected");
} // namespace key

// "err" codes of the connect check.
namespace err {
inline constexpr Name kHostNotFound("HNOTF");
inline constexpr Name kMfaRequired("MFA_REQUIRED");
inline constexpr Name kMfaInvalid("MFA_INVALID");
// Not read by the client beyond "not empty": too many failed attempts.
inline constexpr Name kTooManyAttempts("TOO_MANY_ATTEMPTS");
inline constexpr Name kBadRequest("BAD_REQUEST");
} // namespace err

// Account-server paths, appended to the control base address.
namespace control {
inline constexpr Name kWhereIsTheHost("/api/computers/whereisthehost");
inline constexpr Name kMfaCheck("/rest/api/computers/auth/mfa/check");
inline constexpr Name kControlConnectHost("/api/computers/controlconnecthost");
inline constexpr Name kControlDisconnectHost("/api/controldisconnecthost");
inline constexpr Name kWhois("/api/whois");
} // namespace control

// Account-server paths, appended to the REST base address.
namespace rest {
inline constexpr Name kOauthCheck("/api/oauth/check");
inline constexpr Name kOauthToken("/api/oauth/token");
inline constexpr Name kGroups("/api/groups");
inline constexpr Name kMfa("/api/computers/auth/mfa");
inline constexpr Name kMfaEnable("/api/computers/auth/mfa/enable");
inline constexpr Name kMfaDisable("/api/computers/auth/mfa/disable");
// Same endpoint as control::kMfaCheck when the control base has no path.
inline constexpr Name kMfaCheck("/api/computers/auth/mfa/check");
} // namespace rest

} // namespace corvane::wire
