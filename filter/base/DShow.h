// The DirectShow declarations the framework layer builds on, in one place. <dshow.h> is
// avoided: it drags in <strsafe.h>, which deprecates functions other headers still use.
#pragma once

#include <control.h>
#include <evcode.h>
#include <ole2.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <windows.h>
