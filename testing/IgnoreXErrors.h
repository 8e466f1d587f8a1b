// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#if defined (__linux__)
 #include <X11/Xlib.h>

/** A JUCE application has X errors ignored by JUCE's own handler (Xvfb without a
    window manager lacks atoms such as WM_STATE); the test and benchmark programs are
    not JUCE applications, so they install the same kind of handler themselves.
    Include this last: Xlib's macros (None, Bool, Status) clash with other headers.
*/
inline void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
#else
inline void ignoreXErrors() {}
#endif
