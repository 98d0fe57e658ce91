'-----------------------------------------------------------------
'  File name   : sync_local_to_local
'  Description : Sync files/folders with a local or remote folder
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe sync_local_to_local
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe sync_local_to_local
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "sync_local_to_local.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim sync_sourcepath, sync_destpath
sync_sourcepath = "/data/a"
sync_destpath = "/data/b"

'------------------------------------------------------------

' Set the source folder used for the sync operation
app.SetSource "local", sync_sourcepath, "includeall", ""

' Set the destination folder used for the sync operation
app.SetDestination "local", sync_destpath, "removeall", ""

' Start sync operation
app.SyncRun "bysize"

If app.IsSyncSuccess Then
  ' Successfully completed sync operation
  Dim sync_success_message
  sync_success_message = "Successfully completed sync operation (compare by size)"
  WScript.Echo sync_success_message
Else
  ' Sync operation failed
  Dim sync_fail_message
  sync_fail_message = "Sync operation (compare by size) failed"
  WScript.Echo sync_fail_message
  exit_code = 1
End If

WScript.Quit exit_code
