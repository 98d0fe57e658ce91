'-----------------------------------------------------------------
'  File Name   : download_wildcard_sftp
'  Description : Download files/folders from a remote server
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe download_wildcard_sftp
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe download_wildcard_sftp
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "download_wildcard_sftp.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim server_address, server_port, login_name, login_password
server_address = "sftp.example.com"
server_port = 22
login_name = "tester"
login_password = "FAKE-PROTECTED(736563726574)"

Dim local_path, remote_path
local_path = "/data/reports"
remote_path = "/outgoing"

Dim remote_itempattern
remote_itempattern = "report-*"

Dim email_sender_name, email_sender_address, email_subject, email_message
email_sender_name = "Transfer robot"
email_sender_address = "robot@example.com"
email_subject = "Reports fetched"
email_message = "The nightly reports were fetched."

Dim email_server_name, email_server_port, email_recipient_name, email_recipient_email_address
email_server_name = "mail.example.com"
email_server_port = 25
email_recipient_name = "Operator"
email_recipient_email_address = "operator@example.com"
Dim email_server_login, email_server_password
Dim error_count
error_count = 0
Dim success_count
success_count = 0
'------------------------------------------------------------

' Create email message
app.MailCreate email_sender_name, email_sender_address, email_subject, email_message

' Set the action to take if a duplicate file with the same name already exists in the destination folder
app.SetDupeRules "bysize", "overwrite", "overwrite", "overwrite"

' Load a private key file for SSH based public key authentication
app.PkeyLoad "/home/tester/.ssh/id_ed25519", ""

' Establish a secure SFTP connection with the remote server
app.Host = server_address  'hostname or IP address of remote site
app.User = login_name      'account username
app.PassEnc = login_password  'password for account

app.FTPConnectSSH server_port 'connect to the site using SFTP

'check if the connection was successful - continue only if successful
If app.IsFTPSuccess Then
  ' Successfully connected to remote server
  Dim connect_success_message
  connect_success_message = "Successfully connected to remote server at " & server_address & " on port " & server_port & " for user " & login_name
  WScript.Echo connect_success_message
  app.MailAddLine connect_success_message
  success_count = success_count + 1

  ' Set the local and remote paths; the job goes on only in both of them
  app.FTPSetPath "local", local_path
  If app.IsFTPSuccess Then
    app.FTPSetPath "remote", remote_path
    If app.IsFTPSuccess Then

      ' List the contents of the current remote folder
      Dim ftplist

      Set ftplist = app.FTPGetList("remote", 1)

      ' Go through the list and pick folders that match the specified pattern
      Dim ftpitem
      For Each ftpitem In ftplist
        If ftpitem.IsFolder Then
          ' Check if folder matches specific wildcard pattern
          If app.IsWildcardMatch(ftpitem.Name, remote_itempattern, "i") Then
            ' Download the folder from the remote server
            app.FTPDownload "folder", ftpitem.Name, ""

            If app.IsFTPSuccess Then
              ' Successfully downloaded folder from remote server
              Dim download_success_message
              download_success_message = "Successfully downloaded folder " & ftpitem.Name
              WScript.Echo download_success_message
              app.MailAddLine download_success_message
              success_count = success_count + 1

              ' Delete remote folder
              app.FTPDelete "remote", "folder", ftpitem.Name

              If app.IsFTPSuccess Then
                ' Successfully deleted folder from remote server
                Dim delete_success_message
                delete_success_message = "Successfully deleted remote folder " & ftpitem.Name
                WScript.Echo delete_success_message
                app.MailAddLine delete_success_message
                success_count = success_count + 1
              Else
                ' Failed to delete folder from remote server
                Dim delete_error_message
                delete_error_message = "Failed to delete remote folder " & ftpitem.Name
                WScript.Echo delete_error_message
                app.MailAddLine delete_error_message
                error_count = error_count + 1
                exit_code = 1
              End If

              ' Uncompress file
              ' WARNING: A folder cannot be uncompressed - invalid option specified in script wizard


              ' PGP decrypt file
              ' WARNING: A folder cannot be decrypted - invalid option specified in script wizard


              ' Copy folder
              app.FTPCopyLocal ftpitem.Name, "/data/archive"

              If app.IsFTPSuccess Then
                ' Successfully copied folder
                Dim copy_success_message
                copy_success_message = "Successfully copied folder " & ftpitem.Name
                WScript.Echo copy_success_message
                app.MailAddLine copy_success_message
                success_count = success_count + 1
              Else
                ' Failed to copy folder
                Dim copy_error_message
                copy_error_message = "Failed to copy folder " & ftpitem.Name
                WScript.Echo copy_error_message
                app.MailAddLine copy_error_message
                error_count = error_count + 1
                exit_code = 1
              End If

              'generate filename to rename to, based on timestamp
              Dim tsnewname
              tsnewname = FormatFilename("%YYYY%%MM%%DD%_%NAME%", ftpitem.Name)
              ' Rename folder
              app.FTPRename "local", ftpitem.Name, tsnewname

              If app.IsFTPSuccess Then
                ' Successfully renamed folder
                Dim rename_success_message
                rename_success_message = "Successfully renamed folder " & ftpitem.Name & " to " & tsnewname
                WScript.Echo rename_success_message
                app.MailAddLine rename_success_message
                success_count = success_count + 1
              Else
                ' Failed to rename folder
                Dim rename_error_message
                rename_error_message = "Failed to rename folder " & ftpitem.Name & " to " & tsnewname
                WScript.Echo rename_error_message
                app.MailAddLine rename_error_message
                error_count = error_count + 1
                exit_code = 1
              End If

              ' Run local program
              app.FTPRunProgram "/usr/local/bin/notify-reports", "--all", "", "", 0, 0

              If app.IsFTPSuccess Then
                ' Successfully ran local program
                Dim runprogram_success_message
                runprogram_success_message = "Successfully ran local program /usr/local/bin/notify-reports with parameters --all"
                WScript.Echo runprogram_success_message
                app.MailAddLine runprogram_success_message
                success_count = success_count + 1
              Else
                ' Failed to run local program
                Dim runprogram_error_message
                runprogram_error_message = "Failed to run local program /usr/local/bin/notify-reports with parameters --all"
                WScript.Echo runprogram_error_message
                app.MailAddLine runprogram_error_message
                error_count = error_count + 1
                exit_code = 1
              End If
            Else
              ' Failed to download folder from remote server
              Dim download_error_message
              download_error_message = "Failed to download folder " & ftpitem.Name
              WScript.Echo download_error_message
              app.MailAddLine download_error_message
              error_count = error_count + 1
              exit_code = 1
            End If
          End If
        End If
      Next
    Else
      ' Could not change to the remote folder: nothing is transferred
      Dim remote_folder_error_message
      remote_folder_error_message = "Could not change to remote folder " & remote_path
      WScript.Echo remote_folder_error_message
      app.MailAddLine remote_folder_error_message
      error_count = error_count + 1
      exit_code = 1
    End If
  Else
    ' Could not change to the local folder: nothing is transferred
    Dim local_folder_error_message
    local_folder_error_message = "Could not change to local folder " & local_path
    WScript.Echo local_folder_error_message
    app.MailAddLine local_folder_error_message
    error_count = error_count + 1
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
  error_count = error_count + 1
  exit_code = 1
End If

' Send email message if execution was successful with no errors
If (error_count < 1) Then
  If (success_count > 0) Then
    app.MailSend email_server_name, email_server_port, email_recipient_name, email_recipient_email_address, "", "" 
  End If
End If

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
