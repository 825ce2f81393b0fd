#include "app/mainwindow/ErrorKinds.h"

#include "foundation/rtl/Exceptions.h"

#include <array>

namespace {
using K = TSFErrorKind;

constexpr std::array kTable = {
    // Work ended on purpose.
    TSFErrorKindRow{"EAbort", K::Cancel},
    TSFErrorKindRow{"EUserAbort", K::Cancel},
    TSFErrorKindRow{"ESkipped", K::Cancel},

    // The system's calls on a file or a folder: the errno and its text with the path.
    TSFErrorKindRow{"EOSError", K::Medium},
    TSFErrorKindRow{"ELastWin32Error", K::Medium},
    TSFErrorKindRow{"EInOutError", K::Medium},
    TSFErrorKindRow{"EReadError", K::Medium},
    TSFErrorKindRow{"EWriteError", K::Medium},
    TSFErrorKindRow{"EFOpenError", K::Medium},
    TSFErrorKindRow{"EFCreateError", K::Medium},
    // A path the shell's folders cannot reach or describe.
    TSFErrorKindRow{"EInvalidPath", K::Medium},
    // Remote folders: the server refused, did not answer or answered what cannot be read.
    TSFErrorKindRow{"ECustomRemoteException", K::Medium},
    TSFErrorKindRow{"EAccessDenied", K::Medium},
    TSFErrorKindRow{"EItemNotFound", K::Medium},
    TSFErrorKindRow{"EFtpError", K::Medium},
    TSFErrorKindRow{"EFtpConnClosed", K::Medium},
    TSFErrorKindRow{"EFtpTimeout", K::Medium},
    TSFErrorKindRow{"EFtpReplyError", K::Medium},
    TSFErrorKindRow{"EFtpFileAlreadyExists", K::Medium},
    TSFErrorKindRow{"EModelError", K::Medium},
    TSFErrorKindRow{"EHttpError", K::Medium},
    TSFErrorKindRow{"EHttpTimeout", K::Medium},
    TSFErrorKindRow{"EHttpRefusal", K::Medium},
    TSFErrorKindRow{"ETlsError", K::Medium},
    TSFErrorKindRow{"HttpStatusError", K::Medium},
    TSFErrorKindRow{"EHttpBodyTooLarge", K::Medium},
    TSFErrorKindRow{"EQuillmereError", K::Medium},
    TSFErrorKindRow{"EQuillmereRefusal", K::Medium},
    TSFErrorKindRow{"ESOAPFault", K::Medium},

    // What the user gave or the machine lacks; the message names the key, the file or the want.
    TSFErrorKindRow{"EInputError", K::Refused},
    TSFErrorKindRow{"ETaskFileError", K::Refused},
    TSFErrorKindRow{"EXMLParseError", K::Refused},
    TSFErrorKindRow{"EMaskException", K::Refused},
    TSFErrorKindRow{"ECipherError", K::Refused},
    TSFErrorKindRow{"ESFWindowNotAvailable", K::Refused},
    TSFErrorKindRow{"ENotSupported", K::Refused},

    // Faults of the program: a broken check, a misuse of a list, a stream or a setting's path.
    TSFErrorKindRow{"Exception", K::Program},
    TSFErrorKindRow{"ECheckError", K::Program},
    TSFErrorKindRow{"EConvertError", K::Program},
    TSFErrorKindRow{"EListError", K::Program},
    TSFErrorKindRow{"EStringListError", K::Program},
    TSFErrorKindRow{"EInvalidCast", K::Program},
    TSFErrorKindRow{"EInvalidOperation", K::Program},
    TSFErrorKindRow{"EAssertionFailed", K::Program},
    TSFErrorKindRow{"EStreamError", K::Program},
    TSFErrorKindRow{"EOutOfMemory", K::Program},
    TSFErrorKindRow{"ENotImplemented", K::Program},
    TSFErrorKindRow{"EXMLOptionsError", K::Program},
    TSFErrorKindRow{"EIniError", K::Program},
    TSFErrorKindRow{"EIniNotExists", K::Program},
    TSFErrorKindRow{"EUnicodeConstant", K::Program},
    TSFErrorKindRow{"ECriticalSectionWatchTimeout", K::Program},
    TSFErrorKindRow{"EOleSysError", K::Program},
    TSFErrorKindRow{"EComponentError", K::Program},
    TSFErrorKindRow{"ERangeError", K::Program},
    TSFErrorKindRow{"EAbstractError", K::Program},
    TSFErrorKindRow{"EArgumentException", K::Program},
    TSFErrorKindRow{"EFtpUploadFileNameCanNotBeEmpty", K::Program},
};
}  // namespace

std::span<const TSFErrorKindRow> SFErrorKindTable() {
  return kTable;
}

TSFErrorKind SFErrorKindOfClass(const QString& AClassName) {
  for (const TSFErrorKindRow& row : kTable)
    if (AClassName == QLatin1String(row.ClassName)) return row.Kind;
  return TSFErrorKind::Program;
}

TSFErrorKind SFErrorKindOf(const std::exception_ptr& AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const Exception& e) {
    return SFErrorKindOfClass(QLatin1String(e.ClassName()));
  } catch (...) {
    return TSFErrorKind::Program;
  }
}
