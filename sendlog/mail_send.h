// Handing the problem report to the user's mail client: Simple MAPI (MAPI32.DLL, loaded when
// needed) with the log copy attached, or a mailto: link without it.
#pragma once

#include <string>

// The mail with `logPath` attached (nothing attached when it is empty). 0 when the mail client
// took the mail, the user cancelled it or the log-on failed; -1 when
// MAPI32.DLL or its MAPISendMail is missing or the mail client reported another error.
// `outcome` says in words which mail program was asked and what it answered.
int SendByMapi(const std::u16string& recipient, const std::u16string& subject,
               const std::u16string& body, const std::u16string& logPath, std::u16string* outcome);

// A path the ANSI code page can carry, for MAPI's attachment: the path itself, or its short form
// when it holds characters outside that code page (the lossy conversion when it has none).
std::string AnsiPath(const std::u16string& path);

// Opens the link (already encoded, sendlog::MakeMailtoUrl). 0 when it was opened, else -1.
// `outcome` names the program registered for mailto: links, or says that none opened it.
int SendByMailto(const std::u16string& url, std::u16string* outcome);
