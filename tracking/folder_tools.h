// The tracker's helpers that the client itself does not call: the common application-data
// folder, locale codes and names, the process user's SID, and deleting or copying a folder tree.
#pragma once

#include <windows.h>

#include <string>

// "Corvane Remote Client" under the all-users application-data folder, created when missing;
// empty when that folder cannot be had.
std::u16string GetCommonAppDataFolder();
// ISO 639 language and ISO 3166 country codes of the locale; empty on failure.
std::u16string GetLocaleLanguageCode(LCID locale);
std::u16string GetLocaleCountryCode(LCID locale);
// "en-US": the language code's first two characters, "-", the country code; empty when either
// code cannot be had.
std::u16string GetLocaleName(LCID locale);
// The process token's user SID as text ("S-1-5-..."); false when it cannot be read.
bool GetProcessUserSid(std::u16string* sid);
// Deletes every file and folder below `folder` (names beginning with "." are left), then the
// folder. Nothing happens when it does not exist. Junctions and symbolic links below it are
// neither followed nor removed (the folders holding them then stay).
void DeleteFolderTree(const std::u16string& folder);
// Copies every file and folder below `source` (names beginning with "." are left) into
// `target`, created when missing; existing files are overwritten. Junctions and symbolic links
// are neither followed nor copied.
void CopyFolderTree(const std::u16string& source, const std::u16string& target);
