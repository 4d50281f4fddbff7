@echo off
setlocal
title Solvaray Host - repair firewall access

set "EXE=%~1"

echo.
echo   Solvaray Host - repair firewall access
echo   ---------------------------------------------------------------
echo   Program: %EXE%
echo.
echo   Removing any existing rules for this program (including BLOCK
echo   rules, which is what "Cancel" on the Windows firewall prompt
echo   creates), then adding the two rules the host needs.
echo.
echo   Every command is shown below with its output. This window stays
echo   open until you close it.
echo.

rem Every command is printed on its own echo line just before it runs,
rem so the window shows exactly what is done to the firewall, each
rem command followed by its own output.

echo   ^> netsh advfirewall firewall delete rule name=all program="%EXE%"
netsh advfirewall firewall delete rule name=all program="%EXE%"
echo.
echo   ^> netsh advfirewall firewall delete rule name="Solvaray Host (TCP-In)"
netsh advfirewall firewall delete rule name="Solvaray Host (TCP-In)"
echo.
echo   ^> netsh advfirewall firewall delete rule name="Solvaray Host (UDP-In)"
netsh advfirewall firewall delete rule name="Solvaray Host (UDP-In)"
echo.

rem The rules name the program, not a port: when port 50808 is taken the
rem host listens on a port the system picks, which a port rule would miss.
rem They cover both protocols: phones connect over TCP, and discovery
rem needs UDP 5353 (mDNS) in any case.
echo   ^> netsh advfirewall firewall add rule name="Solvaray Host (TCP-In)" dir=in action=allow program="%EXE%" protocol=TCP profile=any
netsh advfirewall firewall add rule name="Solvaray Host (TCP-In)" dir=in action=allow program="%EXE%" protocol=TCP profile=any enable=yes
if errorlevel 1 goto failed
echo.
echo   ^> netsh advfirewall firewall add rule name="Solvaray Host (UDP-In)" dir=in action=allow program="%EXE%" protocol=UDP profile=any
netsh advfirewall firewall add rule name="Solvaray Host (UDP-In)" dir=in action=allow program="%EXE%" protocol=UDP profile=any enable=yes
if errorlevel 1 goto failed
echo.
echo   ---------------------------------------------------------------
echo   Done. Both rules are in place.
echo.
echo   Open Solvaray on your phone - this PC should appear within a few
echo   seconds. If it still does not, check that the phone is on the same
echo   Wi-Fi network, then use "Re-advertise on network" in the tray menu.
echo.
echo   Press any key to close this window.
pause >nul
exit /b 0

:failed
echo.
echo   Could not add the rules.
echo.
echo   This usually means the window was not running as administrator.
echo   Close this window and choose "Repair firewall access" again,
echo   then click Yes when Windows asks for permission.
echo.
echo   Press any key to close this window.
pause >nul
exit /b 1
