'-----------------------------------------------------------------
'  File name   : backup_remote_to_local_larger
'  Description : Backup files/folders to a local or remote folder
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe backup_remote_to_local_larger
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe backup_remote_to_local_larger
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "backup_remote_to_local_larger.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim server_address, server_port, login_name, login_password
server_address = "ftp.example.com"
server_port = 2121
login_name = "backup"
login_password = "secret"

Dim backup_sourcepath, backup_destpath
backup_sourcepath = "/"
backup_destpath = "/srv/backup/ftp"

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

  ' Set the source folder for the backup operation
  app.SetSource "remote", backup_sourcepath, "include", ""

  ' Set the destination folder for the backup operation
  app.SetDestination "local", backup_destpath, "remove", "file=*.old"

  ' Start backup operation
  app.BackupRun "bylargersize"

  If app.IsBackupSuccess Then
    ' Successfully completed backup operation
    Dim backup_success_message
    backup_success_message = "Successfully completed backup operation (compare by largersize)"
    WScript.Echo backup_success_message
  Else
    ' backup operation failed
    Dim backup_fail_message
    backup_fail_message = "Backup operation (compare by largersize) failed"
    WScript.Echo backup_fail_message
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
