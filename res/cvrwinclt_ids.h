// Resource and control ids of cvrwinclt.
#pragma once

#define IDD_CORVANE_REMOTE_CLIENT_DIALOG 262
