// The texts of the script error codes, shared by parse errors and runtime errors.
#include "script/parser.h"

namespace script {

// Looks up the message for an error code. The result points to a string literal, so it stays valid
// for the whole run and must not be freed. The numbers are written out as literals in the command
// handlers, so renumbering a case here would attach the wrong text to their errors.
const char* script_error_text(int code) {
    switch (code) {
        case 3: return "Number is too large";
        case 4: return "Unexpected end of file";
        case 5: return "Syntax error";
        // Also the fallback of setsource and setdestination when the path can't be read and no
        // other code is set.
        case 6: return "Macro parameters should be specified as \"macroname(param1, param2, paramN);\"";
        case 7: return "Macro statements must end with a semicolon";
        case 8: return "Syntax error in \"loop\" statement";
        case 9: return "A \"begin\" keyword must have an accompanying \"end\" keyword";
        case 10: return "A required \"begin\" keyword is missing";
        case 11: return "Syntax error in \"foreach\" statement";
        case 12: return "Incorrect number of parameters";
        // Raised by build_text when a list or list item is not followed by a dot and a member.
        case 13: return "Object member missing - object members are specified as \"object.member\"";
        // Raised by build_text for a list member other than count, or for an unknown member of a
        // list item.
        case 14: return "Object member is invalid";
        case 15: return "Comparison operator (\"eq\" or \"ne\") missing in \"if\" statement";
        // For build_text this means that the list item's name has no binding, in contrast to 17,
        // where the binding exists but its item is gone.
        case 16: return "The specified object does not exist for this scope";
        case 17: return "User defined list changing while in use by \"foreach\" loop";
        case 18: return "Parameter for \"if\" statement is invalid";
        case 19: return "User Object cannot be used because it already exists in this scope";
        case 20: return "Statement \"exitloop\" was encountered without a suitable loop";
        case 21: return "Parameter must be a string, enclosed in double quotes";
        case 22: return "Parameter must be a number";
        // Shared by the commands with a local and a remote side. Some raise it while reading the
        // keyword, others only after their echo.
        case 23: return "Parameter must be one of the following keywords - \"local\", or \"remote\"";
        case 24: return "Parameter must be a user specified listname - eg. @mylist";
        case 25: return "Parameter must be a user specified listitemname - eg. $mylistitem";
        case 26: return "An unknown macroname was encountered";
        // build_text raises this for each value it can't print, and then goes on with the
        // remaining ones.
        case 27: return "The parameter supplied to the print/strprint macro is invalid";
        case 28: return "Specified local path is invalid";
        case 29: return "The parameter must be a valid file or folder name";
        case 30: return "Parameter must be one of the following keywords - \"file\", or \"folder\"";
        case 31: return "Parameter must be one of the following keywords - \"ascii\", or \"binary\" or \"auto\"";
        case 32: return "Parameter must be one of the following keywords - \"bysize\", or \"bydate\"";
        case 33: return "Parameter must be one of the following keywords - \"byname\", \"bysize\", or \"bydate\"";
        case 34: return "Parameter must be one of the following keywords - \"ascending\", or \"descending\"";
        case 35:
            return "Parameter must be one of the following keywords - \"resume\", or \"rename\" or \"overwrite\" or "
                   "\"skip\"";
        case 36:
            // string_print asks for this code for its first argument, so it appears for strprint
            // as well as for stringjoin.
            return "The parameter supplied to the stringjoin command is invalid - the first parameter must be a "
                   "string variable (eg. ~mystring)";
        case 37: return "The parameter must be a valid string variable";
        // Differs from 41 in its units: month and year are not offered here, while gettimestamp
        // accepts them and uses 41.
        case 38: return "A valid time unit must be specified (second, minute, hour, day, or week)";
        case 39: return "reschedscript() may only be used with saved sessions";
        case 40: return "incr or decr keyword is required here";
        case 41: return "A valid time unit must be specified (second, minute, hour, day, week, month, or year)";
        case 42: return "left or right keyword is required here";
        // Codes 43 and 44 belong to setsource: 43 is a wrong mode keyword, 44 a rule text given
        // under a mode that takes no rules, such as includeall.
        case 43: return "An includeall, include, or exclude keyword is required here";
        case 44: return "An include or exclude keyword is required here";
        // Codes 45 and 46 are the same pair for setdestination, with 46 for rules given under
        // removeall or preserveall.
        case 45: return "A removeall, remove, preserveall, or preserve keyword is required here";
        case 46: return "A remove or preserve keyword is required here";
        // The text for the code prepare_run returns when no direction can be chosen from the two
        // sides.
        case 47: return "Synchronization/Comparison between a remote source and remote destination is not supported";
        case 48:
            // Names the seven keywords that compare_mode accepts; a keyword added there has to be
            // added to this text too.
            return "Comparison type must be specified (bydate, bynewerdate, bysize, bylargersize, bycrc, bymd5, "
                   "bysha1)";
        // Used for the hash keyword that comes first in the verified sync, backup and transfer
        // commands.
        case 49: return "Parameter must be one of the following keywords - \"bycrc\", or \"bymd5\" or \"bysha1\"";
        // comparerun raises this at the first of its four arguments that is not a list.
        case 50:
            return "The four required parameters must be user specified listnames - eg. @sourceonly, @destonly, "
                   "@nonident, @ident";
        case 51: return "Syntax error in \"retry\" statement - expected: retry <count>, <delay> <command> <args>;";
        case 52: return "Syntax error in \"onerror\" statement - expected: onerror begin...end or onerror none;";
        case 53: return "Syntax error in \"while\" statement - expected: while <condition> begin...end";
        // Covers the codes without a case, such as 0 to 2, so the caller gets a printable text and
        // never a null pointer.
        default: return "syntax error encountered.";
    }
}

}  // namespace script
