'-----------------------------------------------------------------
'  File name   : sync_local_to_remote_rules
'  Description : Sync files/folders with a local or remote folder
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe sync_local_to_remote_rules
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe sync_local_to_remote_rules
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "sync_local_to_remote_rules.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim server_address, server_port, login_name, login_password
server_address = "ftp.example.com"
server_port = 21
login_name = "tester"
login_password = "secret"

Dim sync_sourcepath, sync_destpath
sync_sourcepath = "/data/site"
sync_destpath = "/www/htdocs"

'------------------------------------------------------------

' Establish a regular FTP connection with the remote server
app.Host = server_address  'hostname or IP address of remote site
app.User = login_name      'account username
app.Pass = login_password  'password for account

app.FTPConnect server_port 'connect to the site

'check if the connection was successful - continue only if successful
If app.IsFTPSuccess Then
  ' Successfully connected to remote server
  Dim connect_success_message
  connect_success_message = "Successfully connected to remote server at " & server_address & " on port " & server_port & " for user " & login_name
  WScript.Echo connect_success_message

  ' Set the source folder used for the sync operation
  app.SetSource "local", sync_sourcepath, "exclude", "file=*.tmp folder=cache  file=*.bak folder=*.bak "

  ' Set the destination folder used for the sync operation
  app.SetDestination "remote", sync_destpath, "preserve", "folder=stats  file=.htaccess"

  ' Start sync operation
  app.SyncRun "bynewerdate"

  If app.IsSyncSuccess Then
    ' Successfully completed sync operation
    Dim sync_success_message
    sync_success_message = "Successfully completed sync operation (compare by newerdate)"
    WScript.Echo sync_success_message
  Else
    ' Sync operation failed
    Dim sync_fail_message
    sync_fail_message = "Sync operation (compare by newerdate) failed"
    WScript.Echo sync_fail_message
    exit_code = 1
  End If


  ' disconnect from the remote site
  app.FTPDisconnect

Else
  ' Could not connect to remote server
  Dim connect_error_message
  connect_error_message = "Could not connect to " & server_address & " on port " & server_port & " for user " & login_name
  WScript.Echo connect_error_message
  exit_code = 1
End If

WScript.Quit exit_code
