'-----------------------------------------------------------------
'  File Name   : compare_remote_to_local_notify
'  Description : Compare folder with other local or remote folders
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe compare_remote_to_local_notify
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe compare_remote_to_local_notify
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "compare_remote_to_local_notify.log", false, 0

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

Dim compare_sourcepath, compare_destpath
compare_sourcepath = "/pub"
compare_destpath = "/data/mirror"

Dim email_sender_name, email_sender_address, email_subject, email_message
email_sender_name = "Transfer robot"
email_sender_address = "robot@example.com"
email_subject = "Mirror check"
email_message = "Mirror comparison:"

Dim email_server_name, email_server_port, email_recipient_name, email_recipient_email_address
email_server_name = "mail.example.com"
email_server_port = 25
email_recipient_name = "Operator"
email_recipient_email_address = "operator@example.com"
Dim email_server_login, email_server_password
email_server_login = "robot"
email_server_password = "mail secret"
'------------------------------------------------------------

' Create email message
app.MailCreate email_sender_name, email_sender_address, email_subject, email_message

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
  app.MailAddLine connect_success_message

  ' Set the source folder for the compare operation
  app.SetSource "remote", compare_sourcepath, "includeall", ""

  ' Set the destination folder for the compare operation
  app.SetDestination "local", compare_destpath, "preserveall", ""

  ' Start compare operation
  app.CompareRun "bymd5"

  If app.IsCompareSuccess Then
    ' Successfully completed compare operation
    Dim compare_success_message
    compare_success_message = "Successfully completed compare operation (compare by md5)"
    WScript.Echo compare_success_message
    app.MailAddLine compare_success_message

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
    compare_fail_message = "Compare operation (compare by md5) failed"
    WScript.Echo compare_fail_message
    app.MailAddLine compare_fail_message
    exit_code = 1
  End If


  ' disconnect from the remote site
  app.FTPDisconnect

Else
  ' Could not connect to remote server
  Dim connect_error_message
  connect_error_message = "Could not connect to " & server_address & " on port " & server_port & " for user " & login_name
  WScript.Echo connect_error_message
  app.MailAddLine connect_error_message
  exit_code = 1
End If

' Send email message
app.MailSend email_server_name, email_server_port, email_recipient_name, email_recipient_email_address, email_server_login, email_server_password 

WScript.Quit exit_code
