// Inside the SDK manager (the exported SonaviManager of
// include/sonavi_manager.h): the rules it applies at initialisation, and how
// it makes the call and conference objects it starts.
#pragma once

#include <cstdint>
#include <string>

#include "sonavi_manager.h"

namespace Sonavi {

// A folder given to Initialize, resolved against the module folder: a path
// that begins with '/' is absolute and used unchanged; one that begins with
// '.' or '\' is relative to the module folder: the folder, '/', and the rest
// after every leading '.', '/' and '\' (nothing left: the folder and '/').
// Any other path, the empty one included, is used unchanged.
std::string ResolveManagerPath(const std::string& moduleFolder, const char* szPath);

// Makes a resolved folder of Initialize usable: creates it and its missing
// parents (mode 0755) and checks that this process can write there. The
// empty path is left to the core and counts as usable. False with the
// reason in *pReason when the folder cannot be created or written.
bool PrepareManagerFolder(const std::string& path, std::string* pReason);

// The core's log flags of the parameters: nLogLevel & 7, 0x10 standard
// output, 0x20 file, 0x40 every tag.
int32_t ManagerLogFlags(const SManagerInitParam& param);

// The machine's product name from the given file (the firmware's record):
// its first line without the line end, at most 255 bytes; empty when the
// file cannot be read.
std::string ReadProductName(const char* szPath);

// The computer name: the host name cut to 15 characters; empty when it
// cannot be read.
std::string ComputerName();

// Whether a server URL for UpdateServerUrl is one the REST client can use:
// "https://" (any case), a host (a name, an address or a bracketed IPv6
// address) with at most an optional numeric port up to 65535, then an
// optional path, query or fragment; no control byte, no space and nothing
// that is not UTF-8 anywhere. False with the reason in *pReason.
bool IsHttpsServerUrl(const char* szUrl, std::string* pReason);

// Empties the manager's copy of the server URL, as before the first
// UpdateServerUrl (the core keeps its own); for the start paths' tests.
void ForgetServerUrl();

// The SDK version text, major.minor.patch-revision (8 hex digits).
const char* SdkVersionText();

// The reason a start reports when it cannot begin: a null out-pointer, no
// maker installed, or no object made (EDisconnectReason
// INTERNAL_ERROR_BY_LOCAL).
inline constexpr uint32_t kStartInternalError = 1103;

// The makers of the objects MakeCall, VerifyCall and JoinConference start,
// installed by the 1:1 call and the conference (null uninstalls). Each
// create answers a new object with one reference built from the
// parameters, or null; the start fills the SStartResult. A failed start has
// given back everything it held; the manager then releases the object.
struct CallStarter {
  SonaviCall* (*create)(CallInitParam* pParam);
  SStartResult (*makeCall)(SonaviCall* pCall);
  SStartResult (*verifyCall)(SonaviCall* pCall);
};
struct ConferenceStarter {
  SonaviConference* (*create)(ConferenceJoinParam* pParam);
  SStartResult (*join)(SonaviConference* pConference);
};
void SetCallStarter(const CallStarter* pStarter);
void SetConferenceStarter(const ConferenceStarter* pStarter);

}  // namespace Sonavi
