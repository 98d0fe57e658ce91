//-----------------------------------------------------------------
//  File Name   : download_wildcard_sftp
//  Description : Download files/folders from a remote server
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll download_wildcard_sftp
//                To run:
//                MONO_PATH=LIB mono download_wildcard_sftp.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("download_wildcard_sftp.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string server_address = "sftp.example.com";
    int server_port = 22;
    string login_name = "tester";
    string login_password = "FAKE-PROTECTED(736563726574)";

    string local_path = "/data/reports";
    string remote_path = "/outgoing";
    string remote_itempattern = "report-*";

    string email_sender_name = "Transfer robot";
    string email_sender_address = "robot@example.com";
    string email_subject = "Reports fetched";
    string email_message = "The nightly reports were fetched.";
    string email_server_name = "mail.example.com";
    int email_server_port = 25;
    string email_recipient_name = "Operator";
    string email_recipient_email_address = "operator@example.com";
    int error_count = 0;
    int success_count = 0;
    //------------------------------------------------------------

    // Create email message
    app.MailCreate(email_sender_name, email_sender_address, email_subject, email_message);

    // Set the action to take if a duplicate file with the same name already exists in the destination folder
    app.SetDupeRules("bysize", "overwrite", "overwrite", "overwrite");

    // Load a private key file for SSH based public key authentication
    app.PkeyLoad("/home/tester/.ssh/id_ed25519", "");

    // set these properties for the connect command
    app.Host = server_address;
    app.User = login_name;
    app.PassEnc = login_password;
    app.FTPConnectSSH(server_port);

    //check if the connection was successful - continue only if successful
    if (app.IsFTPSuccess) {
      // Successfully connected to remote server
      string connect_success_message;
      connect_success_message = "Successfully connected to remote server at " + server_address + " on port " + server_port + " for user " + login_name;
      Console.WriteLine(connect_success_message);
      app.MailAddLine(connect_success_message);
      success_count = success_count + 1;

      // Set the local and remote paths; the job goes on only in both of them
      app.FTPSetPath("local", local_path);
      if (app.IsFTPSuccess) {
        app.FTPSetPath("remote", remote_path);
        if (app.IsFTPSuccess) {

          // List the contents of the current remote folder
          dynamic ftplist = app.FTPGetList("remote", 1);
          // Go through the list and pick folders that match the specified pattern
          foreach(dynamic ftpitem in ftplist) {
            if(ftpitem.IsFolder) {
              // Check if folder matches specific wildcard pattern
              if(app.IsWildcardMatch(ftpitem.Name, remote_itempattern, "i")) {
                // Download the folder from the remote server
                app.FTPDownload("folder", ftpitem.Name, "");
                if (app.IsFTPSuccess) {
                  // Successfully downloaded folder from remote server
                  string download_success_message;
                  download_success_message = "Successfully downloaded folder " + ftpitem.Name;
                  Console.WriteLine(download_success_message);
                  app.MailAddLine(download_success_message);
                  success_count = success_count + 1;

                  // Delete remote folder
                  app.FTPDelete("remote", "folder", ftpitem.Name);
                  if (app.IsFTPSuccess) {
                    // Successfully deleted folder from remote server
                    string delete_success_message;
                    delete_success_message = "Successfully deleted remote folder " + ftpitem.Name;
                    Console.WriteLine(delete_success_message);
                    app.MailAddLine(delete_success_message);
                    success_count = success_count + 1;
                  } else {
                    // Failed to delete folder from remote server
                    string delete_error_message;
                    delete_error_message = "Failed to delete remote folder " + ftpitem.Name;
                    Console.WriteLine(delete_error_message);
                    app.MailAddLine(delete_error_message);
                    error_count = error_count + 1;
                    Environment.ExitCode = 1;
                  }

                  // Uncompress file
                  // WARNING: A folder cannot be uncompressed - invalid option specified in script wizard


                  // PGP decrypt file
                  // WARNING: A folder cannot be decrypted - invalid option specified in script wizard


                  // Copy folder
                  app.FTPCopyLocal(ftpitem.Name, "/data/archive");
                  if (app.IsFTPSuccess) {
                    // Successfully copied folder
                    string copy_success_message;
                    copy_success_message = "Successfully copied folder " + ftpitem.Name;
                    Console.WriteLine(copy_success_message);
                    app.MailAddLine(copy_success_message);
                    success_count = success_count + 1;
                  } else {
                    // Failed to copy folder
                    string copy_error_message;
                    copy_error_message = "Failed to copy folder " + ftpitem.Name;
                    Console.WriteLine(copy_error_message);
                    app.MailAddLine(copy_error_message);
                    error_count = error_count + 1;
                    Environment.ExitCode = 1;
                  }

                  //generate filename to rename to, based on timestamp
                  string tsnewname;
                  tsnewname = FormatFilename(app, "%YYYY%%MM%%DD%_%NAME%", ftpitem.Name);
                  // Rename folder
                  app.FTPRename("local", ftpitem.Name, tsnewname);
                  if (app.IsFTPSuccess) {
                    // Successfully renamed folder
                    string rename_success_message;
                    rename_success_message = "Successfully renamed folder " + ftpitem.Name + " to " + tsnewname;
                    Console.WriteLine(rename_success_message);
                    app.MailAddLine(rename_success_message);
                    success_count = success_count + 1;
                  } else {
                    // Failed to rename folder
                    string rename_error_message;
                    rename_error_message = "Failed to rename folder " + ftpitem.Name + " to " + tsnewname;
                    Console.WriteLine(rename_error_message);
                    app.MailAddLine(rename_error_message);
                    error_count = error_count + 1;
                    Environment.ExitCode = 1;
                  }

                  // Run local program
                  app.FTPRunProgram("/usr/local/bin/notify-reports", "--all", "", "", 0, 0);
                  if (app.IsFTPSuccess) {
                    // Successfully ran local program
                    string runprogram_success_message;
                    runprogram_success_message = "Successfully ran local program /usr/local/bin/notify-reports with parameters --all";
                    Console.WriteLine(runprogram_success_message);
                    app.MailAddLine(runprogram_success_message);
                    success_count = success_count + 1;
                  } else {
                    // Failed to run local program
                    string runprogram_error_message;
                    runprogram_error_message = "Failed to run local program /usr/local/bin/notify-reports with parameters --all";
                    Console.WriteLine(runprogram_error_message);
                    app.MailAddLine(runprogram_error_message);
                    error_count = error_count + 1;
                    Environment.ExitCode = 1;
                  }
                } else {
                  // Failed to download folder from remote server
                  string download_error_message;
                  download_error_message = "Failed to download folder " + ftpitem.Name;
                  Console.WriteLine(download_error_message);
                  app.MailAddLine(download_error_message);
                  error_count = error_count + 1;
                  Environment.ExitCode = 1;
                }
              }
            }
          }
        } else {
          // Could not change to the remote folder: nothing is transferred
          string remote_folder_error_message;
          remote_folder_error_message = "Could not change to remote folder " + remote_path;
          Console.WriteLine(remote_folder_error_message);
          app.MailAddLine(remote_folder_error_message);
          error_count = error_count + 1;
          Environment.ExitCode = 1;
        }
      } else {
        // Could not change to the local folder: nothing is transferred
        string local_folder_error_message;
        local_folder_error_message = "Could not change to local folder " + local_path;
        Console.WriteLine(local_folder_error_message);
        app.MailAddLine(local_folder_error_message);
        error_count = error_count + 1;
        Environment.ExitCode = 1;
      }

      // disconnect from the remote site
      app.FTPDisconnect();

    } else {
      // Could not connect to remote server
      string connect_error_message;
      connect_error_message = "Could not connect to " + server_address + " on port " + server_port + " for user " + login_name;
      Console.WriteLine(connect_error_message);
      app.MailAddLine(connect_error_message);
      error_count = error_count + 1;
      Environment.ExitCode = 1;
    }
    // Send email message if execution was successful with no errors
    if(error_count < 1) {
      if(success_count > 0) {
        app.MailSend(email_server_name, email_server_port, email_recipient_name, email_recipient_email_address, "", "");
      }
    }

  }

  // Builds a file name from a name format: %NAME%, %BASE% and %EXT% stand for the file name,
  // its part before the last dot and its part after it (in letters of either case); the
  // automation object then fills in the time-stamp placeholders
  static string FormatFilename(dynamic app, string format, string name) {
    int dot = name.LastIndexOf('.');
    string nameBase = dot >= 0 ? name.Substring(0, dot) : name;
    string ext = dot >= 0 ? name.Substring(dot + 1) : "";
    var ignoreCase = System.Text.RegularExpressions.RegexOptions.IgnoreCase;
    string text = System.Text.RegularExpressions.Regex.Replace(format, "%NAME%", name.Replace("$", "$$"), ignoreCase);
    text = System.Text.RegularExpressions.Regex.Replace(text, "%BASE%", nameBase.Replace("$", "$$"), ignoreCase);
    text = System.Text.RegularExpressions.Regex.Replace(text, "%EXT%", ext.Replace("$", "$$"), ignoreCase);
    return app.FormatTimestamp(text, "");
  }
}

