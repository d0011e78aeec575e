// Writes small DICOM files of every layout and transfer syntax into the folder given.
#include <cstdio>
#include <string>

#include "support/DicomFixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    using tavrinel::testing::DicomFixture;
    const std::string dir = std::string(argv[1]) + "/";
    const E_TransferSyntax syntaxes[] = {EXS_LittleEndianExplicit, EXS_LittleEndianImplicit,
                                         EXS_BigEndianExplicit};
    int n = 0;
    for (E_TransferSyntax syntax : syntaxes) {
        // The inner loop alternates the layouts, so n is even for FileFormat and odd for
        // BareDataset. Six files result, and only the FileFormat ones carry pixel data.
        for (auto layout : {DicomFixture::Layout::FileFormat, DicomFixture::Layout::BareDataset}) {
            DicomFixture fixture;
            fixture.transferSyntax = syntax;
            fixture.layout = layout;
            fixture.numberOfFrames = n + 1;
            fixture.pixelDataBytes = n % 2 == 0 ? 64 : 0;
            // True for n 0 and 3, which gives each layout one file with a character set.
            fixture.specificCharacterSet = n % 3 == 0 ? "ISO_IR 192" : "";
            // In DICOM the backslash separates values, so this holds two names.
            fixture.patientName = "Doe^Jane\\Roe^Anna";
            if (!fixture.Write(dir + "seed" + std::to_string(n++) + ".dcm")) return 1;
        }
    }
    return 0;
}
