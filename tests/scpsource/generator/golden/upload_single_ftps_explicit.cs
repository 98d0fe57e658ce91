//-----------------------------------------------------------------
//  File name   : upload_single_ftps_explicit
//  Description : Upload files/folders to a remote server
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll upload_single_ftps_explicit
//                To run:
//                MONO_PATH=LIB mono upload_single_ftps_explicit.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("upload_single_ftps_explicit.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string server_address = "FAKE-PROTECTED(667470732e6578616d706c652e636f6d)";
    int server_port = 21;
    string login_name = "FAKE-PROTECTED(746573746572)";
    string login_password = "secret";

    string local_path = "/data/out";
    string remote_path = "/in";
    string local_itemname = "daily.csv";

    string email_sender_name = "Transfer robot";
    string email_sender_address = "robot@example.com";
    string email_subject = "Daily upload";
    string email_message = "Daily upload report:";
    string email_server_name = "mail.example.com";
    int email_server_port = 25;
    string email_recipient_name = "Operator";
    string email_recipient_email_address = "operator@example.com";
    string email_server_login = "robot";
    string email_server_password = "mail secret";
    //------------------------------------------------------------

    // Create email message
    app.MailCreate(email_sender_name, email_sender_address, email_subject, email_message);

    // Set the action to take if a duplicate file with the same name already exists in the destination folder
    app.SetDupeRules("bysize", "resume", "rename", "overwrite");

    // Establish a secure FTPS (Explicit) connection with the remote server
    // set these properties for the connect command
    app.HostEnc = server_address;
    app.UserEnc = login_name;
    app.Pass = login_password;
    app.FTPConnectSSL(server_port);

    //check if the connection was successful - continue only if successful
    if (app.IsFTPSuccess) {
      // Successfully connected to remote server
      string connect_success_message;
      connect_success_message = "Successfully connected to remote server at " + server_address + " on port " + server_port + " for user " + login_name;
      Console.WriteLine(connect_success_message);
      app.MailAddLine(connect_success_message);

      // Set the local and remote paths; the job goes on only in both of them
      app.FTPSetPath("local", local_path);
      if (app.IsFTPSuccess) {
        app.FTPSetPath("remote", remote_path);
        if (app.IsFTPSuccess) {

          // Upload the file to the remote server
          app.FTPUpload("file", local_itemname, "");
          if (app.IsFTPSuccess) {
            // Successfully uploaded file to remote server
            string upload_success_message;
            upload_success_message = "Successfully uploaded file " + local_itemname;
            Console.WriteLine(upload_success_message);
            app.MailAddLine(upload_success_message);

            //generate filename to rename to, based on timestamp
            string tsnewname;
            tsnewname = FormatFilename(app, "%BASE%_%YYYY%%MM%%DD%.%EXT%", local_itemname);
            // Rename file
            app.FTPRename("local", local_itemname, tsnewname);
            if (app.IsFTPSuccess) {
              // Successfully renamed file
              string rename_success_message;
              rename_success_message = "Successfully renamed file " + local_itemname + " to " + tsnewname;
              Console.WriteLine(rename_success_message);
              app.MailAddLine(rename_success_message);
            } else {
              // Failed to rename file
              string rename_error_message;
              rename_error_message = "Failed to rename file " + local_itemname + " to " + tsnewname;
              Console.WriteLine(rename_error_message);
              app.MailAddLine(rename_error_message);
              Environment.ExitCode = 1;
            }

            // Run local program
            app.FTPRunProgram("/usr/bin/logger", "daily upload done", "", "", 0, 0);
            if (app.IsFTPSuccess) {
              // Successfully ran local program
              string runprogram_success_message;
              runprogram_success_message = "Successfully ran local program /usr/bin/logger with parameters daily upload done";
              Console.WriteLine(runprogram_success_message);
              app.MailAddLine(runprogram_success_message);
            } else {
              // Failed to run local program
              string runprogram_error_message;
              runprogram_error_message = "Failed to run local program /usr/bin/logger with parameters daily upload done";
              Console.WriteLine(runprogram_error_message);
              app.MailAddLine(runprogram_error_message);
              Environment.ExitCode = 1;
            }
          } else {
            // Failed to upload file to remote server
            string upload_error_message;
            upload_error_message = "Failed to upload file " + local_itemname;
            Console.WriteLine(upload_error_message);
            app.MailAddLine(upload_error_message);
            Environment.ExitCode = 1;
          }
        } else {
          // Could not change to the remote folder: nothing is transferred
          string remote_folder_error_message;
          remote_folder_error_message = "Could not change to remote folder " + remote_path;
          Console.WriteLine(remote_folder_error_message);
          app.MailAddLine(remote_folder_error_message);
          Environment.ExitCode = 1;
        }
      } else {
        // Could not change to the local folder: nothing is transferred
        string local_folder_error_message;
        local_folder_error_message = "Could not change to local folder " + local_path;
        Console.WriteLine(local_folder_error_message);
        app.MailAddLine(local_folder_error_message);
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
      Environment.ExitCode = 1;
    }
    // Send email message
    app.MailSend(email_server_name, email_server_port, email_recipient_name, email_recipient_email_address, email_server_login, email_server_password);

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

