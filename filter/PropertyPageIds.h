// The resource identifiers of the property page's dialog, shared by the module's resource
// script and the page. Plain defines: the resource compiler reads this file too.
#pragma once

#define IDD_KYN_PAGE 100

#define IDC_KYN_QUALITY 1001
#define IDC_KYN_MIX 1002
#define IDC_KYN_DITHER 1003
#define IDC_KYN_INPUT 1004
#define IDC_KYN_OUTPUT 1005
#define IDC_KYN_PLAN 1006
#define IDC_KYN_LATENCY 1007
#define IDC_KYN_STATUS 1008
