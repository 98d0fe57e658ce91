//-----------------------------------------------------------------
//  File Name   : compare_remote_to_local_notify
//  Description : Compare folder with other local or remote folders
//                                                           
//                Mono's C# compiler (mcs) is required; the binding
//                TarvoAutomation.dll is installed in the folder of
//                libtarvoautomation.so.7 (LIB below).
//                To compile:
//                mcs -r:Microsoft.CSharp -r:LIB/TarvoAutomation.dll compare_remote_to_local_notify
//                To run:
//                MONO_PATH=LIB mono compare_remote_to_local_notify.exe
//-----------------------------------------------------------------

using System;
public class tarvoautomationScript {
  public static void Main() {
    // invoke the tarvo automation object
    dynamic app = Tarvo.Automation.CreateObject("TarvoAutomation.Application");
    // set log file
    app.SetLogFile("compare_remote_to_local_notify.log");
    app.ConsoleLog = true;

    //-- Set script parameters here to make it easier to modify --
    string server_address = "ftp.example.com";
    int server_port = 21;
    string login_name = "tester";
    string login_password = "secret";

    string compare_sourcepath = "/pub";
    string compare_destpath = "/data/mirror";

    string email_sender_name = "Transfer robot";
    string email_sender_address = "robot@example.com";
    string email_subject = "Mirror check";
    string email_message = "Mirror comparison:";
    string email_server_name = "mail.example.com";
    int email_server_port = 25;
    string email_recipient_name = "Operator";
    string email_recipient_email_address = "operator@example.com";
    string email_server_login = "robot";
    string email_server_password = "mail secret";
    //------------------------------------------------------------

    // Create email message
    app.MailCreate(email_sender_name, email_sender_address, email_subject, email_message);

    // set these properties for the connect command
    app.Host = server_address;
    app.User = login_name;
    app.Pass = login_password;
    app.FTPConnect(server_port);

    //check if the connection was successful - continue only if successful
    if (app.IsFTPSuccess) {
      // Successfully connected to remote server
      string connect_success_message;
      connect_success_message = "Successfully connected to remote server at " + server_address + " on port " + server_port + " for user " + login_name;
      Console.WriteLine(connect_success_message);
      app.MailAddLine(connect_success_message);

      // Set the source folder for the compare operation
      app.SetSource("remote", compare_sourcepath, "includeall", "");

      // Set the destination folder for the compare operation
      app.SetDestination("local", compare_destpath, "preserveall", "");

      // Start compare operation
      app.CompareRun("bymd5");
      if (app.IsCompareSuccess) {
        // Successfully completed compare operation
        string compare_success_message;
        compare_success_message = "Successfully completed compare operation (compare by md5)";
        Console.WriteLine(compare_success_message);
        app.MailAddLine(compare_success_message);

        // Display compare results
        dynamic sourceonly = app.GetCompareList("sourceonly");
        if (sourceonly.Count > 0) {
          Console.WriteLine("Folders are not identical - unique items present in source folder");
        }
        dynamic destinationonly = app.GetCompareList("destinationonly");
        if (destinationonly.Count > 0) {
          Console.WriteLine("Folders are not identical - unique items present in destination folder");
        }
        dynamic nonidentical = app.GetCompareList("nonidentical");
        if (nonidentical.Count > 0) {
          Console.WriteLine("Folders are not identical - some file content is different");
        }
      } else {
        // compare operation failed
        string compare_fail_message;
        compare_fail_message = "Compare operation (compare by md5) failed";
        Console.WriteLine(compare_fail_message);
        app.MailAddLine(compare_fail_message);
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
}

