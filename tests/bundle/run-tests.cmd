@echo off
rem Runs every test of this bundle; the options go to run-tests.exe
rem (run-tests --help). Ends with "N passed, N failed, N skipped" and the
rem runner's exit status: 0 when none failed.
setlocal
"%~dp0run-tests.exe" %*
exit /b %errorlevel%
