// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

/* Keeps one wine session up for a whole run of the Windows tests.

   Wine starts its system processes (services, device drivers, the desktop window's
   explorer) with the first program of a session and ends them shortly after the last
   program has gone. Started by a test, they inherit that test's output, and CTest
   waits until they end (half a minute and more); a test that starts while they are
   ending can fail before it prints a line. This program, started with its output
   going nowhere before the first test, brings them all up (asking for the desktop
   window starts explorer) and then waits until the session is ended with
   `wineserver -k`. It prints "ready" once they are up.
*/
#include <windows.h>
#include <stdio.h>

int main (void)
{
    GetDesktopWindow();
    puts ("ready");
    fflush (stdout);
    Sleep (INFINITE);
    return 0;
}
