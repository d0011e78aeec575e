// Feeds arbitrary server replies to the cloud reply parsers: ParseReply and ParseResultReply of
// every reply class (and with them each ParseExtra), then the version text of a readable reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavrinel/cloud/CloudProtocol.h"
#include "tavrinel/cloud/VersionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    tavrinel::CHttpResponseData plain;
    plain.ParseReply(text);
    tavrinel::CLoginResponseData login;
    if (login.ParseReply(text) && login.result == 1) {
        (void)tavrinel::FileServerBaseFromUrl(login.url);
    }
    tavrinel::UploadFileResponseData upload;
    upload.ParseReply(text);
    tavrinel::CVersionResponseData version;
    if (version.ParseResultReply(text)) {
        const tavrinel::ProgramVersion offered = tavrinel::ParseVersionText(version.version);
        (void)tavrinel::IsNewerVersion(offered, tavrinel::ProgramVersion{6, 0, 0, 0});
    }
    tavrinel::CVersionResponseData asPlain;
    asPlain.ParseReply(text);
    return 0;
}
