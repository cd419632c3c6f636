/*
 * Takes one start-up decision and then ends the program: bring an open wizard to the front, run
 * the wizard as a modal dialog, or start the client. The profile names are set first, because the
 * first-run value is read through them.
 */
#include "setup/setup_app.h"

#include "core/dialog_class.h"
#include "core/profile.h"
#include "setup/portable/wizard_logic.h"
#include "setup/wizard.h"

namespace cvrsetup {

IMPLEMENT_DYNAMIC(CcvrsetupApp, CWinAppEx)

CcvrsetupApp::CcvrsetupApp() = default;
CcvrsetupApp::~CcvrsetupApp() = default;

BOOL CcvrsetupApp::InitInstance() {
    SetRegistryKey(L"Corvane Inc.");
    m_strProfileName = L"Corvane Remote Client";
    SetProfileApp(ProfileApp{u"Corvane Inc.", u"Corvane Remote Client"});

    HWND running = ::FindWindowW(kWizardClass, nullptr);
    if (running) {
        ::SwitchToThisWindow(running, TRUE);
        return FALSE;
    }
    // Registered before the dialog is created, because the FindWindowW above looks for an open
    // wizard by this class name.
    RegisterDialogClassCopy(m_hInstance ? m_hInstance : ::GetModuleHandleW(nullptr), kWizardClass);
    UINT first_run = ReadProfileInt(1, GetProfileApp(), L"FirstTimeOOBE");
    switch (setup_logic::DecideStart(false, first_run)) {
        case setup_logic::StartAction::kShowWizard: {
            CcvrsetupDlg wizard;
            m_pMainWnd = &wizard;
            wizard.DoModal();
            m_pMainWnd = nullptr;
            break;
        }
        case setup_logic::StartAction::kStartClient:
            StartClient();
            break;
        case setup_logic::StartAction::kBringWizardToFront:
            break;
    }
    return FALSE;
}

}  // namespace cvrsetup
