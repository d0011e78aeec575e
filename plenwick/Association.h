#pragma once

// One accepted DICOM association, served on its own thread: negotiation with the settings'
// transfer syntaxes, then C-ECHO and C-STORE until the sender releases or aborts, the DIMSE
// time-out passes, or the receiver stops (then the association is aborted between two
// messages, never in the middle of a file).

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <atomic>
#include <string>

#include "plenwick/InstanceStore.h"

class DcmAssociationConfiguration;
class DcmFileFormat;

namespace plenwick {

struct AssociationContext {
    const ReceiverOptions& options;
    InstanceStore& store;
    StudyEvents* events;  // may be null
    const tavrinel::AppLog& log;
    tavrinel::Clock& clock;
    const std::atomic<bool>& stopping;
    const DcmAssociationConfiguration* profiles;  // null unless a configuration file is set
};

class Association {
public:
    // Takes over `assoc` (already received by the acceptor).
    Association(T_ASC_Association* assoc, int id, const AssociationContext& context);
    ~Association();
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

    void Run();

private:
    // False when the association was rejected.
    bool Negotiate();
    void Reject(T_ASC_RejectParametersResult result, T_ASC_RejectParametersReason reason,
                const char* why);
    void AcceptUnknownContexts(const char* const* transferSyntaxes, int count);
    void Serve();
    OFCondition Store(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presentationId);
    void Abort(const std::string& why);
    // The status of a completely received instance: checked, written, placed and recorded.
    Uint16 Complete(const T_DIMSE_C_StoreRQ& request, DcmDataset* received);

    static void StoreProgress(void* data, T_DIMSE_StoreProgress* progress,
                              T_DIMSE_C_StoreRQ* request, char* fileName, DcmDataset** dataset,
                              T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail);

    T_ASC_Association* m_assoc;
    AssociationContext m_context;
    Peer m_peer;
    bool m_abortNow = false;
    // The file being received (bit-preserving) or to be written, and its outcome.
    std::string m_temporaryPath;
    DcmFileFormat* m_file = nullptr;  // holds the dataset received in memory
};

}  // namespace plenwick
