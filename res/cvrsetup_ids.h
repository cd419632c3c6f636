// Resource and control ids of cvrsetup.
#pragma once

#define IDD_CVRSETUP_DIALOG 102
