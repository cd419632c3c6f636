// The setup program's application object: on the first run the wizard, afterwards only the start
// of the client; a second start while the wizard is open brings that wizard to the front.
#pragma once

#include "compat/afx/afxwin.h"

namespace cvrsetup {

constexpr const WCHAR* kWizardClass = L"__corvane_remote_windows_cvrsetup__";

class CcvrsetupApp : public CWinAppEx {
    DECLARE_DYNAMIC(CcvrsetupApp)
public:
    CcvrsetupApp();
    ~CcvrsetupApp() override;
    // The whole run; always FALSE, so the framework never enters its message loop.
    BOOL InitInstance() override;
};

}  // namespace cvrsetup
