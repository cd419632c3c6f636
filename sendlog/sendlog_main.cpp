// CvrSendLog: hands the client's log to the mail client as a problem report.
#include <windows.h>

int main() {
    return 0;
}
