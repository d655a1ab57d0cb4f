// Partially signed transactions: the in-memory form, its byte format and
// the operations of each role (create, update, sign, combine, finalize,
// extract).
#ifndef VORN_PSBT_H
#define VORN_PSBT_H

#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <streams.h>
#include <util/check.h>
#include <util/error.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Magic bytes: "psbt" followed by 0xff.
static constexpr uint8_t PSBT_MAGIC_BYTES[5] = {'p', 's', 'b', 't', 0xff};

// Global record types
static constexpr uint8_t PSBT_GLOBAL_UNSIGNED_TX = 0x00;

// Input record types
static constexpr uint8_t PSBT_IN_NON_WITNESS_UTXO = 0x00;
static constexpr uint8_t PSBT_IN_WITNESS_UTXO = 0x01;
// The key goes on after this byte with the public key, 34 bytes in all for a compressed key and 66
// for an uncompressed one, so an input can hold several such records.
static constexpr uint8_t PSBT_IN_PARTIAL_SIG = 0x02;
static constexpr uint8_t PSBT_IN_SIGHASH = 0x03;
static constexpr uint8_t PSBT_IN_REDEEMSCRIPT = 0x04;
static constexpr uint8_t PSBT_IN_WITNESSSCRIPT = 0x05;
// The public key follows in the key here too, one record per key.
static constexpr uint8_t PSBT_IN_BIP32_DERIVATION = 0x06;
// Once this or the final witness is written, Serialize leaves out the types 0x02 to 0x06.
static constexpr uint8_t PSBT_IN_SCRIPTSIG = 0x07;
static constexpr uint8_t PSBT_IN_SCRIPTWITNESS = 0x08;

// Output record types
static constexpr uint8_t PSBT_OUT_REDEEMSCRIPT = 0x00;
static constexpr uint8_t PSBT_OUT_WITNESSSCRIPT = 0x01;
// Type numbers are scoped to their map: 0x02 is a key origin here but a partial signature in an
// input map.
static constexpr uint8_t PSBT_OUT_BIP32_DERIVATION = 0x02;

// The separator that ends a map.
static constexpr uint8_t PSBT_SEPARATOR = 0x00;

/** Writes a value framed by its serialized length, under the stream's version. */
template <typename Stream, typename... X>
void SerializeToVector(Stream& s, const X&... args)
{
    // The length goes first but is known only after serializing, hence the buffer. A 4-byte
    // integer goes out as the byte 04 and its four bytes. The writer takes the version from s, so
    // flags set through a VersionOverrideStream reach the value.
    std::vector<unsigned char> buf;
    CVectorWriter(s.GetType(), s.GetVersion(), buf, 0, args...);
    s << buf;
}

/** Reads a value framed by its length; the value must fill exactly that length. */
template <typename Stream, typename... X>
void UnserializeFromVector(Stream& s, X&... args)
{
    // Measures what the value consumed instead of cutting it out first: with 100 bytes left and a
    // stated size of 4, 96 must remain afterwards. This needs a stream whose size() is the number
    // of unread bytes.
    const size_t expected_size = ReadCompactSize(s);
    const size_t remaining_before = s.size();
    UnserializeMany(s, args...);
    const size_t remaining_after = s.size();
    // Catches values shorter and longer than stated. A longer one has by then read into the next
    // record, so the stream cannot be used further after the throw.
    if (remaining_after + expected_size != remaining_before) {
        throw std::ios_base::failure("Size of value was not the stated size");
    }
}

/** Reads one key-origin record (key type byte and public key already in key). */
template <typename Stream>
void ReadBip32PathRecord(Stream& s, const std::vector<unsigned char>& key, std::map<CPubKey, KeyOriginInfo>& hd_keypaths)
{
    // One type byte plus a 65-byte or 33-byte public key, so 66 or 34.
    if (key.size() != CPubKey::SIZE + 1 && key.size() != CPubKey::COMPRESSED_SIZE + 1) {
        throw std::ios_base::failure("Size of key was not the expected size for the type BIP32 keypath");
    }
    const CPubKey pubkey(key.begin() + 1, key.end());
    // The right length does not make the bytes a point on the curve, which this checks.
    if (!pubkey.IsFullyValid()) {
        throw std::ios_base::failure("Invalid pubkey");
    }
    // The map itself detects repeats, so this record type does not use key_lookup.
    if (hd_keypaths.count(pubkey) > 0) {
        throw std::ios_base::failure("Duplicate Key, pubkey derivation path already provided");
    }
    const uint64_t value_len = ReadCompactSize(s);
    // The value is a 4-byte fingerprint followed by 4-byte path steps. A length of 12 means two
    // steps and 4 means an empty path, while 0 and 6 are refused.
    if (value_len % 4 || value_len == 0) {
        throw std::ios_base::failure("Invalid length for HD key path");
    }
    KeyOriginInfo keypath;
    s >> keypath.fingerprint;
    // Starts at 4 because the fingerprint took the first four bytes; a length of 12 runs with i =
    // 4 and 8. The path grows step by step, so an overlong length fails when the stream runs out
    // instead of reserving memory up front.
    for (uint64_t i = 4; i < value_len; i += sizeof(uint32_t)) {
        uint32_t index;
        s >> index;
        keypath.path.push_back(index);
    }
    hd_keypaths.emplace(pubkey, std::move(keypath));
}

/** Writes every key-origin record of a map under the given record type. */
template <typename Stream>
void WriteBip32PathRecords(Stream& s, const std::map<CPubKey, KeyOriginInfo>& hd_keypaths, uint8_t type)
{
    for (const auto& keypath_pair : hd_keypaths) {
        // Throws before any byte of this record is written, but records of earlier keys are
        // already in the stream.
        if (!keypath_pair.first.IsValid()) {
            throw std::ios_base::failure("Invalid CPubKey being serialized");
        }
        WriteCompactSize(s, keypath_pair.first.size() + 1);
        s << type;
        // Written raw because operator<< of CPubKey would put a length of its own between the type
        // byte and the key.
        s.write(reinterpret_cast<const char*>(keypath_pair.first.begin()), keypath_pair.first.size());
        // Must match the bytes that follow, since the reader derives the number of steps from it:
        // a path of five steps gives 24.
        WriteCompactSize(s, 4 + keypath_pair.second.path.size() * sizeof(uint32_t));
        s << keypath_pair.second.fingerprint;
        for (const uint32_t step : keypath_pair.second.path) s << step;
    }
}

/** Writes a key made of the type byte alone. */
template <typename Stream>
void WriteTypeKey(Stream& s, uint8_t type)
{
    // Gives two bytes, 01 and the type, which reads back as a vector of one byte.
    WriteCompactSize(s, 1);
    s << type;
}

using PSBTUnknownRecords = std::map<std::vector<unsigned char>, std::vector<unsigned char>>;

/** Writes the records of unknown type back as they were read. */
template <typename Stream>
void WriteUnknownRecords(Stream& s, const PSBTUnknownRecords& unknown)
{
    // The stored key still contains its type byte, so nothing has to be added. Records come out in
    // key order, which can differ from the order they were read in.
    for (const auto& entry : unknown) {
        s << entry.first;
        s << entry.second;
    }
}

/** Keeps a record of unknown type; a key may appear once. */
template <typename Stream>
void ReadUnknownRecord(Stream& s, std::vector<unsigned char>& key, PSBTUnknownRecords& unknown)
{
    // The whole key is compared, so two records of the same unknown type with different key data
    // are both kept.
    if (unknown.count(key) > 0) {
        throw std::ios_base::failure("Duplicate Key, key for unknown value already provided");
    }
    std::vector<unsigned char> val_bytes;
    s >> val_bytes;
    // key is moved from and must not be used by the caller afterwards.
    unknown.emplace(std::move(key), std::move(val_bytes));
}

/** Checks a key that must be its type byte alone and appear once in the map. */
inline void CheckSingleTypeKey(std::set<std::vector<unsigned char>>& key_lookup, const std::vector<unsigned char>& key, const char* duplicate_error, const char* size_error)
{
    // emplace returns false in second for a key seen before. A longer key that starts with a known
    // type, such as 04 followed by another byte, is refused and not stored as unknown.
    if (!key_lookup.emplace(key).second) {
        throw std::ios_base::failure(duplicate_error);
    } else if (key.size() != 1) {
        throw std::ios_base::failure(size_error);
    }
}

/**
 * Reads the records of one map up to its separator, handing each non-empty
 * key to read_record(key, key_lookup), which reads the value.
 */
template <typename Stream, typename ReadRecord>
void ReadRecordMap(Stream& s, const char* missing_separator_error, ReadRecord&& read_record)
{
    // A new set for each map: two input maps may both hold the key 0x00, but one map may not hold
    // it twice.
    std::set<std::vector<unsigned char>> key_lookup;
    while (s.size() > 0) {
        std::vector<unsigned char> key;
        s >> key;
        // The separator byte 00 reads as a key of length zero. Returning here is what lets the
        // callbacks use key[0] without a test.
        if (key.empty()) return;
        read_record(key, key_lookup);
    }
    // Reached when the data ends before a separator, or when there was no data at all.
    throw std::ios_base::failure(missing_separator_error);
}

/** One map per transparent input. */
struct PSBTInputData {
    // The whole transaction that created the spent output, null when absent. Its hash must equal
    // the outpoint's hash, which is checked on reading and again before signing.
    CTransactionRef non_witness_utxo;
    // The spent output alone; IsNull() marks it as absent.
    CTxOut witness_utxo;
    CScript redeem_script;
    CScript witness_script;
    CScript final_script_sig;
    CScriptWitness final_script_witness;
    std::map<CPubKey, KeyOriginInfo> bip32_paths;
    // Keyed by the key's hash, with the public key kept beside the signature because the
    // serialized record needs the full key and a hash cannot give it back.
    std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> partial_signatures;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;
    // Written only when above 0, so 0 stands for not set.
    int sighash_type = 0;

    bool IsBlank() const;
    void ExportSignatureData(SignatureData& sigdata) const;
    void TakeSignatureData(const SignatureData& sigdata);
    void MergeFrom(const PSBTInputData& input);

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        // The transaction id does not cover witness data, so the reader can still match the
        // shortened transaction with the outpoint.
        const int legacy = s.GetVersion() | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB;
        if (non_witness_utxo) {
            WriteTypeKey(s, PSBT_IN_NON_WITNESS_UTXO);
            // Writes into s under the changed version, while s keeps its own version for the
            // records after this one.
            VersionOverrideStream<Stream> os(&s, s.GetType(), legacy);
            SerializeToVector(os, *non_witness_utxo);
        }
        if (!witness_utxo.IsNull()) {
            WriteTypeKey(s, PSBT_IN_WITNESS_UTXO);
            SerializeToVector(s, witness_utxo);
        }

        // Signing material is written only while no final script exists, in line with
        // TakeSignatureData, which clears it on completion. A record that was read with both loses
        // the partial part when written back.
        if (final_script_sig.empty() && final_script_witness.IsEmpty()) {
            for (const auto& sig_pair : partial_signatures) {
                WriteCompactSize(s, sig_pair.second.first.size() + 1);
                s << PSBT_IN_PARTIAL_SIG;
                s.write(reinterpret_cast<const char*>(sig_pair.second.first.begin()), sig_pair.second.first.size());
                s << sig_pair.second.second;
            }
            if (sighash_type > 0) {
                WriteTypeKey(s, PSBT_IN_SIGHASH);
                SerializeToVector(s, sighash_type);
            }
            if (!redeem_script.empty()) {
                WriteTypeKey(s, PSBT_IN_REDEEMSCRIPT);
                // A CScript writes its own length, so it needs no SerializeToVector around it.
                s << redeem_script;
            }
            if (!witness_script.empty()) {
                WriteTypeKey(s, PSBT_IN_WITNESSSCRIPT);
                s << witness_script;
            }
            WriteBip32PathRecords(s, bip32_paths, PSBT_IN_BIP32_DERIVATION);
        }

        if (!final_script_sig.empty()) {
            WriteTypeKey(s, PSBT_IN_SCRIPTSIG);
            s << final_script_sig;
        }
        if (!final_script_witness.IsEmpty()) {
            WriteTypeKey(s, PSBT_IN_SCRIPTWITNESS);
            // The stack serializes as an item count and then each item with its length, so the
            // record needs an outer length as well. Items of 1 and 2 bytes give 1 + 2 + 3 = 6
            // bytes, framed by the byte 06.
            SerializeToVector(s, final_script_witness.stack);
        }

        WriteUnknownRecords(s, unknown);
        // Written even for a blank record, which then takes one byte, because the reader expects a
        // map for every input.
        s << PSBT_SEPARATOR;
    }

    template <typename Stream>
    inline void Unserialize(Stream& s)
    {
        // key is passed as non-const because ReadUnknownRecord moves out of it.
        ReadRecordMap(s, "Separator is missing at the end of an input map", [&](std::vector<unsigned char>& key, std::set<std::vector<unsigned char>>& key_lookup) {
            const uint8_t type = key[0];
            switch (type) {
            case PSBT_IN_NON_WITNESS_UTXO: {
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, input non-witness utxo already provided", "Non-witness utxo key is more than one byte type");
                // The previous transaction may carry witness data.
                VersionOverrideStream<Stream> os(&s, s.GetType(), s.GetVersion() & ~SERIALIZE_WITHOUT_WITNESS);
                CMutableTransaction mtx;
                UnserializeFromVector(os, mtx);
                // The immutable form has its hash at hand, which the outer Unserialize compares
                // with the outpoint.
                non_witness_utxo = MakeTransactionRef(std::move(mtx));
                break;
            }
            case PSBT_IN_WITNESS_UTXO:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, input witness utxo already provided", "Witness utxo key is more than one byte type");
                UnserializeFromVector(s, witness_utxo);
                break;
            case PSBT_IN_PARTIAL_SIG: {
                if (key.size() != CPubKey::COMPRESSED_SIZE + 1 && key.size() != CPubKey::SIZE + 1) {
                    throw std::ios_base::failure("Size of key was not the expected size for the type partial signature pubkey");
                }
                const CPubKey pubkey(key.begin() + 1, key.end());
                if (!pubkey.IsFullyValid()) {
                    throw std::ios_base::failure("Invalid pubkey");
                }
                // The key id stands for the exact key bytes, so the compressed and uncompressed
                // forms of one key count as different.
                if (partial_signatures.count(pubkey.GetID()) > 0) {
                    throw std::ios_base::failure("Duplicate Key, input partial signature for pubkey already provided");
                }
                std::vector<unsigned char> sig;
                s >> sig;
                partial_signatures.emplace(pubkey.GetID(), std::make_pair(pubkey, sig));
                break;
            }
            case PSBT_IN_SIGHASH:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, input sighash type already provided", "Sighash type key is more than one byte type");
                UnserializeFromVector(s, sighash_type);
                break;
            case PSBT_IN_REDEEMSCRIPT:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, input redeemScript already provided", "Input redeemScript key is more than one byte type");
                s >> redeem_script;
                break;
            case PSBT_IN_WITNESSSCRIPT:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, input witnessScript already provided", "Input witnessScript key is more than one byte type");
                s >> witness_script;
                break;
            case PSBT_IN_BIP32_DERIVATION:
                ReadBip32PathRecord(s, key, bip32_paths);
                break;
            case PSBT_IN_SCRIPTSIG:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, input final scriptSig already provided", "Final scriptSig key is more than one byte type");
                s >> final_script_sig;
                break;
            case PSBT_IN_SCRIPTWITNESS:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, input final scriptWitness already provided", "Final scriptWitness key is more than one byte type");
                UnserializeFromVector(s, final_script_witness.stack);
                break;
            default:
                // Types not handled above are kept, not refused, so they survive reading and
                // writing by this code.
                ReadUnknownRecord(s, key, unknown);
                break;
            }
        });
    }

    template <typename Stream>
    PSBTInputData(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }
    PSBTInputData() = default;
};

/** One map per transparent output. */
struct PSBTOutputData {
    CScript redeem_script;
    CScript witness_script;
    std::map<CPubKey, KeyOriginInfo> bip32_paths;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;

    bool IsBlank() const;
    void ExportSignatureData(SignatureData& sigdata) const;
    void TakeSignatureData(const SignatureData& sigdata);
    void MergeFrom(const PSBTOutputData& output);

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        if (!redeem_script.empty()) {
            // Type 0x00 does not clash with the separator: this key goes out as 01 00 with its
            // length first, while the separator is a lone 00.
            WriteTypeKey(s, PSBT_OUT_REDEEMSCRIPT);
            s << redeem_script;
        }
        if (!witness_script.empty()) {
            WriteTypeKey(s, PSBT_OUT_WITNESSSCRIPT);
            s << witness_script;
        }
        WriteBip32PathRecords(s, bip32_paths, PSBT_OUT_BIP32_DERIVATION);
        WriteUnknownRecords(s, unknown);
        s << PSBT_SEPARATOR;
    }

    template <typename Stream>
    inline void Unserialize(Stream& s)
    {
        // Same scheme as for inputs, but with the output type numbers, so a record cannot be moved
        // between the two kinds of map unchanged.
        ReadRecordMap(s, "Separator is missing at the end of an output map", [&](std::vector<unsigned char>& key, std::set<std::vector<unsigned char>>& key_lookup) {
            const uint8_t type = key[0];
            switch (type) {
            case PSBT_OUT_REDEEMSCRIPT:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, output redeemScript already provided", "Output redeemScript key is more than one byte type");
                s >> redeem_script;
                break;
            case PSBT_OUT_WITNESSSCRIPT:
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, output witnessScript already provided", "Output witnessScript key is more than one byte type");
                s >> witness_script;
                break;
            case PSBT_OUT_BIP32_DERIVATION:
                ReadBip32PathRecord(s, key, bip32_paths);
                break;
            default:
                ReadUnknownRecord(s, key, unknown);
                break;
            }
        });
    }

    template <typename Stream>
    PSBTOutputData(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }
    PSBTOutputData() = default;
};

/** A transaction being signed, with a record per transparent input and output. */
struct PartiallySignedTransaction {
    // Unset only until a transaction is given or read. MergeFrom, the Add methods and
    // FindInputUtxo dereference it without a test, so it must be set before they are called.
    std::optional<CMutableTransaction> unsigned_tx;
    // Runs parallel to unsigned_tx->vin, as outputs does to vout. Code that changes one side must
    // change the other, or records end up with the wrong input.
    std::vector<PSBTInputData> inputs;
    std::vector<PSBTOutputData> outputs;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;

    bool IsBlank() const;
    /** Merges another PSBT of the same transaction; false (nothing changed) otherwise. */
    [[nodiscard]] bool MergeFrom(const PartiallySignedTransaction& psbt);
    /** Appends an input and its record; false when an equal input is already there. */
    bool AddInputRecord(const CTxIn& txin, PSBTInputData& psbtin);
    // Appends the output and its record together; the result is true in every case.
    bool AddOutputRecord(const CTxOut& txout, const PSBTOutputData& psbtout);
    /** The output spent by the input at input_index, when a record tells it. */
    bool FindInputUtxo(CTxOut& utxo, int input_index) const;

    PartiallySignedTransaction() = default;
    explicit PartiallySignedTransaction(const CMutableTransaction& tx);

    // REQUIRES: unsigned_tx is set.
    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        // Stops the program when no transaction is set, so test for one before serializing an
        // object that may be blank.
        Assert(unsigned_tx);
        s << PSBT_MAGIC_BYTES;

        WriteTypeKey(s, PSBT_GLOBAL_UNSIGNED_TX);
        {
            VersionOverrideStream<Stream> os(&s, s.GetType(), s.GetVersion() | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
            SerializeToVector(os, *unsigned_tx);
        }
        WriteUnknownRecords(s, unknown);
        s << PSBT_SEPARATOR;

        // No counts are written: the reader takes them from the unsigned transaction. A vector of
        // another size than vin or vout would therefore give bytes that cannot be read back.
        for (const PSBTInputData& input : inputs) s << input;
        for (const PSBTOutputData& output : outputs) s << output;
    }

    template <typename Stream>
    inline void Unserialize(Stream& s)
    {
        uint8_t magic[5];
        s >> magic;
        // Compared before anything else is parsed, so other data fails with a clear message.
        if (!std::equal(magic, magic + 5, PSBT_MAGIC_BYTES)) {
            throw std::ios_base::failure("Invalid PSBT magic bytes");
        }

        ReadRecordMap(s, "Separator is missing at the end of the global map", [&](std::vector<unsigned char>& key, std::set<std::vector<unsigned char>>& key_lookup) {
            const uint8_t type = key[0];
            switch (type) {
            case PSBT_GLOBAL_UNSIGNED_TX: {
                CheckSingleTypeKey(key_lookup, key, "Duplicate Key, unsigned tx already provided", "Global unsigned tx key is more than one byte type");
                CMutableTransaction mtx;
                // The flags must match those used for writing. They also keep a transaction
                // without inputs readable, since its zero input count would otherwise look like
                // the marker of the witness format.
                VersionOverrideStream<Stream> os(&s, s.GetType(), s.GetVersion() | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
                UnserializeFromVector(os, mtx);
                unsigned_tx = std::move(mtx);
                // Signatures travel in the input records, so the transaction itself must not carry
                // them.
                for (const CTxIn& txin : unsigned_tx->vin) {
                    if (!txin.scriptSig.empty() || !txin.scriptWitness.IsEmpty()) {
                        throw std::ios_base::failure("Unsigned tx does not have empty scriptSigs and scriptWitnesses.");
                    }
                }
                break;
            }
            default:
                ReadUnknownRecord(s, key, unknown);
                break;
            }
        });
        // Tested after the whole global map, as its records may come in any order, and before the
        // loops below, which take their counts from this transaction.
        if (!unsigned_tx) {
            throw std::ios_base::failure("No unsigned transcation was provided");
        }

        size_t i = 0;
        // Ends at the last input or when the data runs out, and the size test below tells these
        // apart: with 2 inputs and one map, inputs.size() is 1 and it throws. Records are
        // appended, so the object must start without any.
        while (!s.empty() && i < unsigned_tx->vin.size()) {
            PSBTInputData input;
            s >> input;
            inputs.push_back(input);
            // i is still the index of the record just read. A witness_utxo has no such test, since
            // a lone output holds no transaction hash to compare.
            if (input.non_witness_utxo && input.non_witness_utxo->GetHash() != unsigned_tx->vin[i].prevout.hash) {
                throw std::ios_base::failure("Non-witness UTXO does not match outpoint hash");
            }
            ++i;
        }
        if (inputs.size() != unsigned_tx->vin.size()) {
            throw std::ios_base::failure("Inputs provided does not match the number of inputs in transaction.");
        }

        i = 0;
        // Stops after the last output even if bytes remain; they stay in the stream, where
        // ParsePSBTBytes refuses them.
        while (!s.empty() && i < unsigned_tx->vout.size()) {
            PSBTOutputData output;
            s >> output;
            outputs.push_back(output);
            ++i;
        }
        if (outputs.size() != unsigned_tx->vout.size()) {
            throw std::ios_base::failure("Outputs provided does not match the number of outputs in transaction.");
        }
    }

    template <typename Stream>
    PartiallySignedTransaction(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }
};

// A new enumerator needs a case in PSBTRoleName, where a value without one ends in AssertionFail.
enum class PSBTRole {
    CREATOR,
    UPDATER,
    SIGNER,
    FINALIZER,
    EXTRACTOR,
};

// Gives the lower-case name, such as "signer" for SIGNER.
std::string PSBTRoleName(PSBTRole role);

/** Whether the input has a final scriptSig or a final witness. */
bool PSBTInputHasFinalData(const PSBTInputData& input);

/** Number of inputs without final data. */
size_t UnsignedInputCount(const PartiallySignedTransaction& psbt);

/**
 * Signs or finalizes one input with provider; true when it is complete.
 * out_sigdata (when given) receives what is missing. With use_dummy, dummy
 * signatures are made (for size estimates).
 */
bool SignPSBTInputAt(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index, int sighash = 1, SignatureData* out_sigdata = nullptr, bool use_dummy = false);

/** Adds to output record index the scripts and key origins the provider knows. */
void FillPSBTOutputData(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index);

/** Finalizes every input that can be; true when all are final. */
bool FinalizeAllPSBTInputs(PartiallySignedTransaction& psbtx);

/** Finalizes and, when every input is final, writes the network transaction into result. */
bool FinalizeAndExtractTx(PartiallySignedTransaction& psbtx, CMutableTransaction& result);

/** out becomes the merge of every PSBT of the list (which must not be empty). */
[[nodiscard]] TransactionError MergePSBTList(PartiallySignedTransaction& out, const std::vector<PartiallySignedTransaction>& psbtxs);

/** Reads the base64 text form. */
[[nodiscard]] bool ParsePSBTBase64(PartiallySignedTransaction& decoded_psbt, const std::string& base64_psbt, std::string& error);
/** Writes the base64 text form. */
std::string PsbtToBase64(const PartiallySignedTransaction& psbt);
/** Reads the byte form. */
[[nodiscard]] bool ParsePSBTBytes(PartiallySignedTransaction& decoded_psbt, const std::string& raw_psbt, std::string& error);

#endif // VORN_PSBT_H
