//-----------------------------------------------------------------
//  File name   : upload_regex_ftps_implicit
//  Description : Upload files/folders to a remote server
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll upload_regex_ftps_implicit
//                To run:
//                MONO_PATH=LIB mono upload_regex_ftps_implicit.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("upload_regex_ftps_implicit.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string server_address = "ftps.example.com";
    int server_port = 990;
    string login_name = "tester";
    string login_password = "secret";

    string local_path = "/data/outgoing";
    string remote_path = "/incoming";
    string local_itempattern = "^invoice_\\d+\\.csv$";

    string email_sender_name = "Transfer robot";
    string email_sender_address = "robot@example.com";
    string email_subject = "Invoice upload failed";
    string email_message = "Some invoices were not uploaded.";
    string email_server_name = "mail.example.com";
    int email_server_port = 587;
    string email_recipient_name = "Operator";
    string email_recipient_email_address = "operator@example.com";
    int error_count = 0;
    //------------------------------------------------------------

    // Create email message
    app.MailCreate(email_sender_name, email_sender_address, email_subject, email_message);

    // Set the action to take if a duplicate file with the same name already exists in the destination folder
    app.SetDupeRules("bysize", "overwrite", "overwrite", "overwrite");

    // Load a client side ssl certificate for authentication
    app.CertLoad("/etc/tarvo/client.pem", "/etc/tarvo/client.pem", "");

    // Establish a secure FTPS (Implicit) connection with the remote server
    // set these properties for the connect command
    app.Host = server_address;
    app.User = login_name;
    app.Pass = login_password;
    app.FTPConnectSSLI(server_port);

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

          // List the contents of the current local folder
          dynamic ftplist = app.FTPGetList("local", 1);
          // Go through the list and pick files that match the specified pattern
          foreach(dynamic ftpitem in ftplist) {
            if(ftpitem.IsFolder == false) {
              // Check if file matches specific regular expression pattern
              if(app.IsRegexMatch(ftpitem.Name, local_itempattern, "i")) {
                // Compress the file before transfer
                string compressed_item;
                compressed_item = app.FTPCompress(ftpitem.Name);
                // Encrypt the compressed file before transfer
                string encrypted_item;
                encrypted_item = compressed_item + ".pgp";
                app.PGPEncrypt(compressed_item, "Accounts <accounts@example.com>", encrypted_item, "");
                // Upload the file to the remote server
                app.FTPUpload("file", encrypted_item, "");
                if (app.IsFTPSuccess) {
                  // Successfully uploaded file to remote server
                  string upload_success_message;
                  upload_success_message = "Successfully uploaded file " + encrypted_item;
                  Console.WriteLine(upload_success_message);
                  app.MailAddLine(upload_success_message);

                  // Copy file
                  app.FTPCopyLocal(ftpitem.Name, "/data/sent");
                  if (app.IsFTPSuccess) {
                    // Successfully copied file
                    string copy_success_message;
                    copy_success_message = "Successfully copied file " + ftpitem.Name;
                    Console.WriteLine(copy_success_message);
                    app.MailAddLine(copy_success_message);
                  } else {
                    // Failed to copy file
                    string copy_error_message;
                    copy_error_message = "Failed to copy file " + ftpitem.Name;
                    Console.WriteLine(copy_error_message);
                    app.MailAddLine(copy_error_message);
                    error_count = error_count + 1;
                    Environment.ExitCode = 1;
                  }

                  // Delete file
                  app.FTPDelete("local", "file", ftpitem.Name);
                  if (app.IsFTPSuccess) {
                    // Successfully deleted file
                    string delete_success_message;
                    delete_success_message = "Successfully deleted file " + ftpitem.Name;
                    Console.WriteLine(delete_success_message);
                    app.MailAddLine(delete_success_message);
                  } else {
                    // Failed to delete file
                    string delete_error_message;
                    delete_error_message = "Failed to delete file " + ftpitem.Name;
                    Console.WriteLine(delete_error_message);
                    app.MailAddLine(delete_error_message);
                    error_count = error_count + 1;
                    Environment.ExitCode = 1;
                  }
                } else {
                  // Failed to upload file to remote server
                  string upload_error_message;
                  upload_error_message = "Failed to upload file " + encrypted_item;
                  Console.WriteLine(upload_error_message);
                  app.MailAddLine(upload_error_message);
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
    // Send email message if errors were detected
    if(error_count > 0) {
      app.MailSend(email_server_name, email_server_port, email_recipient_name, email_recipient_email_address, "", "");
    }

  }
}

