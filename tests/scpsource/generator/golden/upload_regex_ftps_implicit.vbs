'-----------------------------------------------------------------
'  File name   : upload_regex_ftps_implicit
'  Description : Upload files/folders to a remote server
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe upload_regex_ftps_implicit
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe upload_regex_ftps_implicit
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "upload_regex_ftps_implicit.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim server_address, server_port, login_name, login_password
server_address = "ftps.example.com"
server_port = 990
login_name = "tester"
login_password = "secret"

Dim local_path, remote_path
local_path = "/data/outgoing"
remote_path = "/incoming"

Dim local_itempattern
local_itempattern = "^invoice_\d+\.csv$"

Dim email_sender_name, email_sender_address, email_subject, email_message
email_sender_name = "Transfer robot"
email_sender_address = "robot@example.com"
email_subject = "Invoice upload failed"
email_message = "Some invoices were not uploaded."

Dim email_server_name, email_server_port, email_recipient_name, email_recipient_email_address
email_server_name = "mail.example.com"
email_server_port = 587
email_recipient_name = "Operator"
email_recipient_email_address = "operator@example.com"
Dim email_server_login, email_server_password
Dim error_count
error_count = 0
'------------------------------------------------------------

' Create email message
app.MailCreate email_sender_name, email_sender_address, email_subject, email_message

' Set the action to take if a duplicate file with the same name already exists in the destination folder
app.SetDupeRules "bysize", "overwrite", "overwrite", "overwrite"

' Load a client side ssl certificate for authentication
app.CertLoad "/etc/tarvo/client.pem", "/etc/tarvo/client.pem", ""

' Establish a secure FTPS (Implicit) connection with the remote server
app.Host = server_address  'hostname or IP address of remote site
app.User = login_name      'account username
app.Pass = login_password  'password for account

app.FTPConnectSSLI server_port 'connect to the site using FTPS (implicit)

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

      ' List the contents of the current local folder
      Dim ftplist

      Set ftplist = app.FTPGetList("local", 1)

      ' Go through the list and pick files that match the specified pattern
      Dim ftpitem
      For Each ftpitem In ftplist
        If Not ftpitem.IsFolder Then
          ' Check if file matches specific regular expression pattern
          If app.IsRegexMatch(ftpitem.Name, local_itempattern, "i") Then
            ' Compress the file before transfer
            Dim compressed_item
            compressed_item = app.FTPCompress(ftpitem.Name)
            ' Encrypt the compressed file before transfer
            Dim encrypted_item
            encrypted_item = compressed_item & ".pgp"
            app.PGPEncrypt compressed_item, "Accounts <accounts@example.com>", encrypted_item, ""
            ' Upload the file to the remote server
            app.FTPUpload "file", encrypted_item, ""

            If app.IsFTPSuccess Then
              ' Successfully uploaded file to remote server
              Dim upload_success_message
              upload_success_message = "Successfully uploaded file " & encrypted_item
              WScript.Echo upload_success_message
              app.MailAddLine upload_success_message

              ' Copy file
              app.FTPCopyLocal ftpitem.Name, "/data/sent"

              If app.IsFTPSuccess Then
                ' Successfully copied file
                Dim copy_success_message
                copy_success_message = "Successfully copied file " & ftpitem.Name
                WScript.Echo copy_success_message
                app.MailAddLine copy_success_message
              Else
                ' Failed to copy file
                Dim copy_error_message
                copy_error_message = "Failed to copy file " & ftpitem.Name
                WScript.Echo copy_error_message
                app.MailAddLine copy_error_message
                error_count = error_count + 1
                exit_code = 1
              End If

              ' Delete file
              app.FTPDelete "local", "file", ftpitem.Name

              If app.IsFTPSuccess Then
                ' Successfully deleted file
                Dim delete_success_message
                delete_success_message = "Successfully deleted file " & ftpitem.Name
                WScript.Echo delete_success_message
                app.MailAddLine delete_success_message
              Else
                ' Failed to delete file
                Dim delete_error_message
                delete_error_message = "Failed to delete file " & ftpitem.Name
                WScript.Echo delete_error_message
                app.MailAddLine delete_error_message
                error_count = error_count + 1
                exit_code = 1
              End If
            Else
              ' Failed to upload file to remote server
              Dim upload_error_message
              upload_error_message = "Failed to upload file " & encrypted_item
              WScript.Echo upload_error_message
              app.MailAddLine upload_error_message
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

' Send email message if errors were detected
If (error_count > 0) Then
  app.MailSend email_server_name, email_server_port, email_recipient_name, email_recipient_email_address, "", "" 
End If

WScript.Quit exit_code
