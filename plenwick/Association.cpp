/*
 * Serves one DICOM association from its request to its release or abort. Run negotiates first and
 * enters the message loop only when the association was acknowledged. A C-STORE goes through Store
 * into DCMTK's store provider, which calls back StoreProgress; at the end of the transfer that
 * calls Complete, whose status goes into the response. m_temporaryPath and m_file carry the state
 * of the current store between these methods, and m_abortNow tells the loop that a callback has
 * already aborted the association.
 */
#include "plenwick/Association.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcasccfg.h>

#include <cstring>
#include <vector>

#include "plenwick/StudyEvents.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/Clock.h"

namespace plenwick {

namespace {

// Header values only: large elements stay on disk when a bit-preserved file is read back.
constexpr Uint32 kHeaderReadLength = 4096;

// Strips trailing padding only: DICOM pads an odd-length UID with one NUL, while some senders use
// spaces. "1.2.3 " becomes "1.2.3".
std::string TrimUid(std::string uid) {
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.pop_back();
    return uid;
}

// A missing attribute gives an empty string, since the lookup's condition is not looked at;
// callers treat empty as absent.
std::string Attribute(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return std::string(value.c_str(), value.length());
}

// UIDs are trimmed so that they can be compared and used as keys; the patient name is passed on as
// received.
InstanceKeys KeysOf(DcmItem& dataset) {
    return {TrimUid(Attribute(dataset, DCM_SOPClassUID)),
            TrimUid(Attribute(dataset, DCM_SOPInstanceUID)),
            TrimUid(Attribute(dataset, DCM_StudyInstanceUID)), Attribute(dataset, DCM_PatientName)};
}

// Writes the trimmed UIDs back into the dataset, for senders that pad UIDs wrongly.
void CorrectUidPadding(DcmItem& dataset) {
    for (const DcmTagKey& tag :
         {DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID}) {
        // An absent UID stays absent instead of being inserted empty.
        if (!dataset.tagExists(tag)) continue;
        dataset.putAndInsertString(tag, TrimUid(Attribute(dataset, tag)).c_str());
    }
}

}  // namespace

// Takes over the association, which the destructor drops and destroys. The peer details are copied
// out here for the log lines and for the store.
Association::Association(T_ASC_Association* assoc, int id, const AssociationContext& context)
    : m_assoc(assoc), m_context(context) {
    m_peer.association = id;
    const auto& dul = assoc->params->DULparams;
    m_peer.callingAeTitle = dul.callingAPTitle;
    m_peer.calledAeTitle = dul.calledAPTitle;
    m_peer.host = dul.callingPresentationAddress;
}

Association::~Association() {
    // The connection has to be dropped before the structure that holds it is freed.
    ASC_dropSCPAssociation(m_assoc);
    ASC_destroyAssociation(&m_assoc);
}

void Association::Run() {
    // When Negotiate returns false it has already rejected the request or logged the failed
    // acknowledgement, so nothing is left to send.
    if (Negotiate()) Serve();
}

// The source is fixed to the service user, so the reason must be one of the ASC_REASON_SU_ values.
void Association::Reject(T_ASC_RejectParametersResult result, T_ASC_RejectParametersReason reason,
                         const char* why) {
    m_context.log.WriteLog("[Warning]: Association from " + m_peer.callingAeTitle + " (" +
                           m_peer.host + ") is rejected: " + why);
    T_ASC_RejectParameters reject{result, ASC_SOURCE_SERVICEUSER, reason};
    ASC_rejectAssociation(m_assoc, &reject);
}

// Picks up contexts whose abstract syntax was refused as unknown, such as private SOP classes. Our
// list drives the outer loop, so our order of preference decides: with A, B here and B, A
// proposed, A is accepted. A context that shares no transfer syntax with the list stays refused.
void Association::AcceptUnknownContexts(const char* const* transferSyntaxes, int count) {
    T_ASC_Parameters* params = m_assoc->params;
    const int contexts = ASC_countPresentationContexts(params);
    for (int i = 0; i < contexts; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(params, i, &context).bad()) continue;
        if (context.resultReason != ASC_P_ABSTRACTSYNTAXNOTSUPPORTED) continue;
        bool accepted = false;
        for (int t = 0; t < count && !accepted; ++t) {
            for (int k = 0; k < static_cast<int>(context.transferSyntaxCount) && !accepted; ++k) {
                if (std::strcmp(context.proposedTransferSyntaxes[k], transferSyntaxes[t]) != 0)
                    continue;
                accepted = ASC_acceptPresentationContext(params, context.presentationContextID,
                                                         transferSyntaxes[t])
                               .good();
            }
        }
    }
}

// The refusals come first and end the negotiation at once. Then the presentation contexts are
// settled, and the acknowledgement goes last because it sends the outcome of the steps before it.
bool Association::Negotiate() {
    const ReceiverOptions& options = m_context.options;
    T_ASC_Parameters* params = m_assoc->params;
    if (options.showPresentationContexts) {
        OFString text;
        m_context.log.WriteLog("Association request:\n" +
                               std::string(ASC_dumpParameters(text, params, ASC_ASSOC_RQ).c_str()));
    }
    if (options.refuseAssociation) {
        Reject(ASC_RESULT_REJECTEDPERMANENT, ASC_REASON_SU_NOREASON,
               "the settings refuse every association");
        return false;
    }
    if (options.rejectWithoutImplementationUid && params->theirImplementationClassUID[0] == '\0') {
        Reject(ASC_RESULT_REJECTEDPERMANENT, ASC_REASON_SU_NOREASON, "no implementation class UID");
        return false;
    }
    char contextName[BUFSIZ];
    if (ASC_getApplicationContextName(params, contextName, sizeof contextName).bad() ||
        std::strcmp(contextName, UID_StandardApplicationContext) != 0) {
        Reject(ASC_RESULT_REJECTEDPERMANENT, ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED,
               "unknown application context");
        return false;
    }
    // With profiles loaded, the named profile alone decides which contexts are accepted; the
    // transfer syntax list and the promiscuous option then have no effect.
    if (m_context.profiles != nullptr) {
        const OFCondition cond = m_context.profiles->evaluateAssociationParameters(
            options.associationProfile.c_str(), *m_assoc);
        if (cond.bad()) {
            Reject(ASC_RESULT_REJECTEDPERMANENT, ASC_REASON_SU_NOREASON, cond.text());
            return false;
        }
    } else {
        const std::vector<std::string> uids = AcceptedTransferSyntaxes(options);
        std::vector<const char*> syntaxes;
        // These pointers refer into uids, which must stay unchanged and alive until the accept
        // calls are done.
        for (const std::string& uid : uids) syntaxes.push_back(uid.c_str());
        const int count = static_cast<int>(syntaxes.size());
        const char* verification[] = {UID_VerificationSOPClass};
        ASC_acceptContextsWithPreferredTransferSyntaxes(params, verification, 1, syntaxes.data(),
                                                        count);
        ASC_acceptContextsWithPreferredTransferSyntaxes(params, dcmAllStorageSOPClassUIDs,
                                                        numberOfDcmAllStorageSOPClassUIDs,
                                                        syntaxes.data(), count);
        // Has to follow the two calls above: they mark the contexts they do not know with the
        // reason that AcceptUnknownContexts looks for.
        if (options.promiscuous) AcceptUnknownContexts(syntaxes.data(), count);
    }
    // The null arguments leave the calling and called titles as they are; only the responding
    // title is set.
    ASC_setAPTitles(params, nullptr, nullptr, options.aeTitle.c_str());
    const OFCondition cond = ASC_acknowledgeAssociation(m_assoc);
    if (cond.bad()) {
        m_context.log.WriteLog("[Error]: Accept association from " + m_peer.host + " is Failed ! " +
                               cond.text());
        return false;
    }
    return true;
}

// Does not set m_abortNow. The loop returns right after calling this, but a store callback must
// set the flag itself, because control first goes back through the store provider.
void Association::Abort(const std::string& why) {
    m_context.log.WriteLog("[Warning]: Association from " + m_peer.callingAeTitle + " (" +
                           m_peer.host + ") aborted: " + why);
    ASC_abortAssociation(m_assoc);
}

// Handles one message at a time until a release, an abort, an error or a stop request ends the
// association. A refused instance does not end it: Complete reports that in the response status,
// while the condition returned by Store covers the exchange itself.
void Association::Serve() {
    const int dimseTimeout = m_context.options.dimseTimeoutSeconds;
    int idleSeconds = 0;
    for (;;) {
        if (m_context.stopping) {
            Abort("the receiver stops");
            return;
        }
        T_DIMSE_Message message;
        T_ASC_PresentationContextID presentationId = 0;
        // One-second steps, so a stop request is seen between messages.
        OFCondition cond =
            DIMSE_receiveCommand(m_assoc, DIMSE_NONBLOCKING, 1, &presentationId, &message, nullptr);
        if (cond == DIMSE_NODATAAVAILABLE) {
            // Counts empty one-second waits in a row: with a timeout of 30, the thirtieth aborts,
            // and a received message starts the count again. Zero turns the limit off.
            if (dimseTimeout > 0 && ++idleSeconds >= dimseTimeout) {
                Abort("no message for " + std::to_string(dimseTimeout) + " seconds");
                return;
            }
            continue;
        }
        idleSeconds = 0;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(m_assoc);
            return;
        }
        // The peer has already ended the association, so there is nothing to acknowledge or abort.
        if (cond == DUL_PEERABORTEDASSOCIATION) return;
        if (cond.bad()) {
            Abort(std::string("receiving a command failed: ") + cond.text());
            return;
        }
        switch (message.CommandField) {
            case DIMSE_C_ECHO_RQ:
                cond = DIMSE_sendEchoResponse(m_assoc, presentationId, &message.msg.CEchoRQ,
                                              STATUS_Success, nullptr);
                break;
            case DIMSE_C_STORE_RQ:
                cond = Store(message.msg.CStoreRQ, presentationId);
                break;
            default:
                Abort("command " + std::to_string(message.CommandField) + " is not served here");
                return;
        }
        // Checked before the condition, because a store ended by a callback may also return a bad
        // one, and the association would then be aborted twice.
        if (m_abortNow) return;
        if (cond.bad()) {
            Abort(std::string("a message failed: ") + cond.text());
            return;
        }
    }
}

// Receives one instance in one of two ways. Bit-preserving mode streams it straight into a
// temporary file; otherwise it is built in memory and Complete writes it. With ignore set, the
// memory path is used even in bit-preserving mode, so no file is created.
OFCondition Association::Store(T_DIMSE_C_StoreRQ& request,
                               T_ASC_PresentationContextID presentationId) {
    const ReceiverOptions& options = m_context.options;
    // A path left from the previous store would otherwise be discarded if this one failed before
    // getting its own.
    m_temporaryPath.clear();
    OFCondition cond;
    if (options.bitPreserving && !options.ignore) {
        m_temporaryPath = m_context.store.TemporaryPath();
        cond = DIMSE_storeProvider(m_assoc, presentationId, &request, m_temporaryPath.c_str(),
                                   options.useMetaheader, nullptr, StoreProgress, this,
                                   options.blockMode, options.dimseTimeoutSeconds);
    } else {
        DcmFileFormat file;
        DcmDataset* dataset = file.getDataset();
        // Complete saves through this pointer, which is valid only while the local file object
        // lives, so it is cleared right after the transfer.
        m_file = &file;
        cond = DIMSE_storeProvider(m_assoc, presentationId, &request, nullptr,
                                   options.useMetaheader, &dataset, StoreProgress, this,
                                   options.blockMode, options.dimseTimeoutSeconds);
        m_file = nullptr;
    }
    // Covers a transfer that breaks off before Complete gets to judge the file.
    if (cond.bad() && !m_temporaryPath.empty()) m_context.store.Discard(m_temporaryPath);
    // An abort made by a callback has already been logged with its reason.
    if (cond.bad() && !m_abortNow) {
        m_context.log.WriteLog("[Error]: C-STORE of " +
                               std::string(request.AffectedSOPInstanceUID) + " from " +
                               m_peer.callingAeTitle + " is Failed ! " + cond.text());
    }
    if (options.sleepAfterSeconds > 0) {
        m_context.clock.SleepMs(static_cast<std::uint32_t>(options.sleepAfterSeconds) * 1000);
    }
    return cond;
}

// DCMTK calls this at the start, during and at the end of a transfer, with the Association passed
// as data. Only the end call completes the store and sets the status.
void Association::StoreProgress(void* data, T_DIMSE_StoreProgress* progress,
                                T_DIMSE_C_StoreRQ* request, char*, DcmDataset** dataset,
                                T_DIMSE_C_StoreRSP* response, DcmDataset**) {
    auto* self = static_cast<Association*>(data);
    const ReceiverOptions& options = self->m_context.options;
    if (progress->state == DIMSE_StoreBegin && options.abortDuringStore) {
        self->Abort("the settings abort during a store");
        self->m_abortNow = true;
        return;
    }
    if (progress->state != DIMSE_StoreEnd) {
        // The pause applies to every call before the end, so a transfer with several progress
        // calls is delayed several times over.
        if (options.sleepDuringSeconds > 0) {
            self->m_context.clock.SleepMs(static_cast<std::uint32_t>(options.sleepDuringSeconds) *
                                          1000);
        }
        return;
    }
    // The provider sends the response after this callback returns, so the status has to be set
    // here.
    response->DimseStatus = self->Complete(*request, dataset != nullptr ? *dataset : nullptr);
    // Complete has already run at this point, so an instance may have been stored although its
    // sender gets no success response.
    if (options.abortAfterStore) {
        self->Abort("the settings abort after a store");
        self->m_abortNow = true;
    }
}

// Checks the received instance, writes it when it is still in memory, and hands the temporary file
// to the store. The return value is the DIMSE status for the sender.
Uint16 Association::Complete(const T_DIMSE_C_StoreRQ& request, DcmDataset* received) {
    const ReceiverOptions& options = m_context.options;
    if (options.ignore) return STATUS_Success;
    DcmFileFormat header;
    DcmDataset* dataset = received;
    if (options.bitPreserving) {
        // Auto-detection reads the file with or without a meta header, as useMetaheader decides
        // which was written. The dataset belongs to header, which therefore lives until the method
        // ends.
        const OFCondition read = header.loadFile(m_temporaryPath.c_str(), EXS_Unknown, EGL_noChange,
                                                 kHeaderReadLength, ERM_autoDetect);
        dataset = read.good() ? header.getDataset() : nullptr;
    }
    const std::string sopInstance = request.AffectedSOPInstanceUID;
    // Gathers what a refusal needs: log the reason, discard the temporary file if there is one,
    // and pass the status through. In memory mode the path is still empty until the write begins.
    auto fail = [&](Uint16 status, const std::string& why) {
        m_context.log.WriteLog("[Error]: Store " + sopInstance + " from " + m_peer.callingAeTitle +
                               " is Failed ! " + why);
        if (!m_temporaryPath.empty()) m_context.store.Discard(m_temporaryPath);
        return status;
    };
    if (dataset == nullptr) return fail(STATUS_STORE_Error_CannotUnderstand, "no dataset");
    const InstanceKeys keys = KeysOf(*dataset);
    // Both sides are trimmed, so a difference in padding alone is not a mismatch: "1.2.3 " in the
    // dataset matches "1.2.3" in the request.
    if (keys.sopClassUid != TrimUid(request.AffectedSOPClassUID) ||
        keys.sopInstanceUid != TrimUid(sopInstance)) {
        return fail(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass,
                    "the dataset does not match the request's SOP class or instance");
    }
    if (options.sortMode != SortMode::None && keys.studyInstanceUid.empty()) {
        return fail(STATUS_STORE_Error_CannotUnderstand, "no Study Instance UID to sort by");
    }
    // A bit-preserved file is already on disk and must keep its bytes, so UID correction and
    // re-encoding apply only to the memory path.
    if (!options.bitPreserving) {
        if (options.correctUidPadding) CorrectUidPadding(*dataset);
        m_temporaryPath = m_context.store.TemporaryPath();
        // EXS_Unknown stands for no fixed choice and keeps the transfer syntax the dataset arrived
        // in.
        const E_TransferSyntax xfer = options.writeTransferSyntax == EXS_Unknown
                                          ? dataset->getOriginalXfer()
                                          : options.writeTransferSyntax;
        // m_file is set here because Store takes the memory path whenever bitPreserving is off. It
        // owns the dataset, so the corrected UIDs are written too.
        const OFCondition written =
            m_file->saveFile(OFFilename(m_temporaryPath.c_str()), xfer, options.sequenceType,
                             options.groupLength, options.padding, options.filePad, options.itemPad,
                             options.useMetaheader ? EWM_fileformat : EWM_dataset);
        if (written.bad()) {
            return fail(STATUS_STORE_Refused_OutOfResources,
                        "writing " + m_temporaryPath + ": " + written.text());
        }
    }
    // The store's own status becomes the response, so a failure to file the instance reaches the
    // sender.
    return m_context.store.Finish(m_temporaryPath, keys, m_peer);
}

}  // namespace plenwick
