'-----------------------------------------------------------------
'  File Name   : download_quoting
'  Description : Download files/folders from a remote server
'                                                           
'                To run on 32 bit Windows:
'                cscript.exe download_quoting
'                To run on 64 bit Windows in a 64 bit cmd shell:
'                C:\windows\syswow64\cscript.exe download_quoting
'-----------------------------------------------------------------

Option Explicit

'invoke the tarvoautomation component
Dim app
Set app = CreateObject("TarvoAutomation.Application")

'uncomment next line to enable writing to log file
'app.SetLogFile "download_quoting.log", false, 0

'enable output to console
app.ConsoleLog = true

'the exit code of the script: 1 once a step has failed
Dim exit_code
exit_code = 0


'//-- Set script parameters here to make it easier to modify --
Dim server_address, server_port, login_name, login_password
server_address = "ftp.example.com"
server_port = 21
login_name = "dom\user"
login_password = "p""a\ss'"" & x"

Dim local_path, remote_path
local_path = "/data/in/sub"
remote_path = "/B" & ChrW(252) & "cher"

Dim remote_itemname
remote_itemname = "quote"" back\slash #hash " & ChrW(26085) & ChrW(26412) & ".txt"

'------------------------------------------------------------

' Set the action to take if a duplicate file with the same name already exists in the destination folder
app.SetDupeRules "bysize", "overwrite", "overwrite", "overwrite"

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

  ' Set the local and remote paths; the job goes on only in both of them
  app.FTPSetPath "local", local_path
  If app.IsFTPSuccess Then
    app.FTPSetPath "remote", remote_path
    If app.IsFTPSuccess Then

      ' Download the file from the remote server
      app.FTPDownload "file", remote_itemname, ""

      If app.IsFTPSuccess Then
        ' Successfully downloaded file from remote server
        Dim download_success_message
        download_success_message = "Successfully downloaded file " & remote_itemname
        WScript.Echo download_success_message

        ' Move file
        app.FTPMoveLocal remote_itemname, "/data/done ""x"""

        If app.IsFTPSuccess Then
          ' Successfully moved file
          Dim move_success_message
          move_success_message = "Successfully moved file " & remote_itemname
          WScript.Echo move_success_message
        Else
          ' Failed to move file
          Dim move_error_message
          move_error_message = "Failed to move file " & remote_itemname
          WScript.Echo move_error_message
          exit_code = 1
        End If

        ' Run local program
        app.FTPRunProgram "/opt/tools/run ""me""", "--name=""a b"" \n", "", "", 0, 0

        If app.IsFTPSuccess Then
          ' Successfully ran local program
          Dim runprogram_success_message
          runprogram_success_message = "Successfully ran local program /opt/tools/run ""me"" with parameters --name=""a b"" \n"
          WScript.Echo runprogram_success_message
        Else
          ' Failed to run local program
          Dim runprogram_error_message
          runprogram_error_message = "Failed to run local program /opt/tools/run ""me"" with parameters --name=""a b"" \n"
          WScript.Echo runprogram_error_message
          exit_code = 1
        End If
      Else
        ' Failed to download file from remote server
        Dim download_error_message
        download_error_message = "Failed to download file " & remote_itemname
        WScript.Echo download_error_message
        exit_code = 1
      End If
    Else
      ' Could not change to the remote folder: nothing is transferred
      Dim remote_folder_error_message
      remote_folder_error_message = "Could not change to remote folder " & remote_path
      WScript.Echo remote_folder_error_message
      exit_code = 1
    End If
  Else
    ' Could not change to the local folder: nothing is transferred
    Dim local_folder_error_message
    local_folder_error_message = "Could not change to local folder " & local_path
    WScript.Echo local_folder_error_message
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
