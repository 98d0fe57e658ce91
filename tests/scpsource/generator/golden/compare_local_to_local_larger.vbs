'-----------------------------------------------------------------
'  File Name   : compare_local_to_local_larger
'  Description : Compare folder with other local or remote folders
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe compare_local_to_local_larger
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe compare_local_to_local_larger
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "compare_local_to_local_larger.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim compare_sourcepath, compare_destpath
compare_sourcepath = "/data/a"
compare_destpath = "/data/b"

'------------------------------------------------------------

' Set the source folder for the compare operation
app.SetSource "local", compare_sourcepath, "includeall", ""

' Set the destination folder for the compare operation
app.SetDestination "local", compare_destpath, "preserveall", ""

' Start compare operation
app.CompareRun "bylargersize"

If app.IsCompareSuccess Then
  ' Successfully completed compare operation
  Dim compare_success_message
  compare_success_message = "Successfully completed compare operation (compare by largersize)"
  WScript.Echo compare_success_message

  ' Display compare results
  Dim sourceonly
  Set sourceonly = app.GetCompareList("sourceonly")
  If (sourceonly.Count > 0) Then
    WScript.Echo "Folders are not identical - unique items present in source folder"
  End If

  Dim destinationonly
  Set destinationonly = app.GetCompareList("destinationonly")
  If (destinationonly.Count > 0) Then
    WScript.Echo "Folders are not identical - unique items present in destination folder"
  End If

  Dim nonidentical
  Set nonidentical = app.GetCompareList("nonidentical")
  If (nonidentical.Count > 0) Then
    WScript.Echo "Folders are not identical - some file content is different"
  End If

Else
  ' compare operation failed
  Dim compare_fail_message
  compare_fail_message = "Compare operation (compare by largersize) failed"
  WScript.Echo compare_fail_message
  exit_code = 1
End If

WScript.Quit exit_code
