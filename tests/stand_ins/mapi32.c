/* A stand-in MAPI32.DLL (a Windows PE built with clang, no C runtime). MAPISendMail writes the
 * message it is handed to the file named by CVR_MAPI_RECORD, one "key=value" line each:
 *   flags, subject, note (line feeds as "\n"), recipients, recip=<class>|<name>|<address>,
 *   files, file=<position>|<path>|<name>
 * and returns the number in CVR_MAPI_RESULT (0 when unset). */
#include <windows.h>
#include <mapi.h>

/* Turns one mail request into a text record and a return code chosen through the environment.
   MAPISendMail opens the record, and the Put helpers write to it through the shared g_file, so
   they may run only between its CreateFileA and CloseHandle. The record and the result are
   independent: with no record path, or a file that cannot be opened, the chosen code is still
   returned. */
static HANDLE g_file;

/* Counts the length by hand; a null or empty string writes nothing, so an absent field leaves its
   value blank. */
static void Put(const char* text) {
    DWORD written;
    int length = 0;
    while (text && text[length]) {
        ++length;
    }
    if (length) {
        WriteFile(g_file, text, length, &written, 0);
    }
}

/* Goes byte by byte so that a line break inside a value cannot start a new record line. */
static void PutEscaped(const char* text) {
    for (; text && *text; ++text) {
        char one[2] = {*text, 0};
        Put(*text == '\n' ? "\\n" : *text == '\r' ? "\\r" : one);
    }
}

static void PutNumber(unsigned long value) {
    char digits[24];
    int at = 23;
    digits[at] = 0;
    /* Fills the buffer from its end, lowest digit first: 407 stores 7, 0, 4 and reads "407".
       Testing after the first digit makes 0 print as "0". */
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    Put(digits + at);
}

BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) ULONG WINAPI
    MAPISendMail(LHANDLE session, ULONG_PTR window, lpMapiMessage message, FLAGS flags,
                 ULONG reserved) {
    char path[1024];
    char result[32];
    ULONG code = 0;
    ULONG i;
    (void)session;
    (void)window;
    (void)reserved;
    if (GetEnvironmentVariableA("CVR_MAPI_RECORD", path, sizeof(path)) > 0) {
        /* CREATE_ALWAYS empties an existing file, so the record holds only the latest call. */
        g_file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS, 0, 0);
        if (g_file != INVALID_HANDLE_VALUE) {
            Put("flags=");
            PutNumber(flags);
            Put("\nsubject=");
            PutEscaped(message->lpszSubject);
            Put("\nnote=");
            PutEscaped(message->lpszNoteText);
            Put("\nrecipients=");
            PutNumber(message->nRecipCount);
            for (i = 0; i < message->nRecipCount; ++i) {
                Put("\nrecip=");
                PutNumber(message->lpRecips[i].ulRecipClass);
                Put("|");
                PutEscaped(message->lpRecips[i].lpszName);
                Put("|");
                PutEscaped(message->lpRecips[i].lpszAddress);
            }
            Put("\nfiles=");
            PutNumber(message->nFileCount);
            for (i = 0; i < message->nFileCount; ++i) {
                Put("\nfile=");
                PutNumber(message->lpFiles[i].nPosition);
                Put("|");
                PutEscaped(message->lpFiles[i].lpszPathName);
                Put("|");
                PutEscaped(message->lpFiles[i].lpszFileName);
            }
            /* Line feeds otherwise come before each key, so the last line needs its own. */
            Put("\n");
            CloseHandle(g_file);
        }
    }
    if (GetEnvironmentVariableA("CVR_MAPI_RESULT", result, sizeof(result)) > 0) {
        /* Stops at the first non-digit: "26" gives 2 * 10 + 6 = 26, and text without a leading
           digit gives 0. */
        for (i = 0; result[i] >= '0' && result[i] <= '9'; ++i) {
            code = code * 10 + (ULONG)(result[i] - '0');
        }
    }
    return code;
}
