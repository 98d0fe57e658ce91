'-----------------------------------------------------------------
'  File name   : upload_single_ftps_explicit
'  Description : Upload files/folders to a remote server
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe upload_single_ftps_explicit
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe upload_single_ftps_explicit
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "upload_single_ftps_explicit.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim server_address, server_port, login_name, login_password
server_address = "FAKE-PROTECTED(667470732e6578616d706c652e636f6d)"
server_port = 21
login_name = "FAKE-PROTECTED(746573746572)"
login_password = "secret"

Dim local_path, remote_path
local_path = "/data/out"
remote_path = "/in"

Dim local_itemname
local_itemname = "daily.csv"

Dim email_sender_name, email_sender_address, email_subject, email_message
email_sender_name = "Transfer robot"
email_sender_address = "robot@example.com"
email_subject = "Daily upload"
email_message = "Daily upload report:"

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

' Set the action to take if a duplicate file with the same name already exists in the destination folder
app.SetDupeRules "bysize", "resume", "rename", "overwrite"

' Establish a secure FTPS (Explicit) connection with the remote server
app.HostEnc = server_address  'hostname or IP address of remote site
app.UserEnc = login_name      'account username
app.Pass = login_password  'password for account

app.FTPConnectSSL server_port 'connect to the site using FTPS (explicit)

'check if the connection was successful - continue only if successful
If app.IsFTPSuccess Then
  ' Successfully connected to remote server
  Dim connect_success_message
  connect_success_message = "Successfully connected to remote server at " & server_address & " on port " & server_port & " for user " & login_name
  WScript.Echo connect_success_message
  app.MailAddLine connect_success_message

  ' Set the local and remote paths; the job goes on only in both of them
  app.FTPSetPath "local", local_path
  If app.IsFTPSuccess Then
    app.FTPSetPath "remote", remote_path
    If app.IsFTPSuccess Then

      ' Upload the file to the remote server
      app.FTPUpload "file", local_itemname, ""

      If app.IsFTPSuccess Then
        ' Successfully uploaded file to remote server
        Dim upload_success_message
        upload_success_message = "Successfully uploaded file " & local_itemname
        WScript.Echo upload_success_message
        app.MailAddLine upload_success_message

        'generate filename to rename to, based on timestamp
        Dim tsnewname
        tsnewname = FormatFilename("%BASE%_%YYYY%%MM%%DD%.%EXT%", local_itemname)
        ' Rename file
        app.FTPRename "local", local_itemname, tsnewname

        If app.IsFTPSuccess Then
          ' Successfully renamed file
          Dim rename_success_message
          rename_success_message = "Successfully renamed file " & local_itemname & " to " & tsnewname
          WScript.Echo rename_success_message
          app.MailAddLine rename_success_message
        Else
          ' Failed to rename file
          Dim rename_error_message
          rename_error_message = "Failed to rename file " & local_itemname & " to " & tsnewname
          WScript.Echo rename_error_message
          app.MailAddLine rename_error_message
          exit_code = 1
        End If

        ' Run local program
        app.FTPRunProgram "/usr/bin/logger", "daily upload done", "", "", 0, 0

        If app.IsFTPSuccess Then
          ' Successfully ran local program
          Dim runprogram_success_message
          runprogram_success_message = "Successfully ran local program /usr/bin/logger with parameters daily upload done"
          WScript.Echo runprogram_success_message
          app.MailAddLine runprogram_success_message
        Else
          ' Failed to run local program
          Dim runprogram_error_message
          runprogram_error_message = "Failed to run local program /usr/bin/logger with parameters daily upload done"
          WScript.Echo runprogram_error_message
          app.MailAddLine runprogram_error_message
          exit_code = 1
        End If
      Else
        ' Failed to upload file to remote server
        Dim upload_error_message
        upload_error_message = "Failed to upload file " & local_itemname
        WScript.Echo upload_error_message
        app.MailAddLine upload_error_message
        exit_code = 1
      End If
    Else
      ' Could not change to the remote folder: nothing is transferred
      Dim remote_folder_error_message
      remote_folder_error_message = "Could not change to remote folder " & remote_path
      WScript.Echo remote_folder_error_message
      app.MailAddLine remote_folder_error_message
      exit_code = 1
    End If
  Else
    ' Could not change to the local folder: nothing is transferred
    Dim local_folder_error_message
    local_folder_error_message = "Could not change to local folder " & local_path
    WScript.Echo local_folder_error_message
    app.MailAddLine local_folder_error_message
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

' Builds a file name from a name format: %NAME%, %BASE% and %EXT% stand for the file name,
' its part before the last dot and its part after it (in letters of either case); the
' automation object then fills in the time-stamp placeholders
Function FormatFilename(format, name)
  Dim dot, base, ext, text
  dot = InStrRev(name, ".")
  If dot > 0 Then
    base = Left(name, dot - 1)
    ext = Mid(name, dot + 1)
  Else
    base = name
    ext = ""
  End If
  text = Replace(format, "%NAME%", name, 1, -1, vbTextCompare)
  text = Replace(text, "%BASE%", base, 1, -1, vbTextCompare)
  text = Replace(text, "%EXT%", ext, 1, -1, vbTextCompare)
  FormatFilename = app.FormatTimestamp(text, "")
End Function
