/*
 * Turns a script result code into a fixed English sentence for people to read. One switch picks
 * the text and returns it as a new string; no state is kept. Codes without a text of their own
 * share one fallback at the end, so the caller gets a non-empty string for whatever value it
 * passes.
 */
#include <script/script_error.h>

std::string ScriptErrorText(ScriptError serror)
{
    switch (serror) {
    case SCRIPT_ERR_OK:
        return "No error";
    // The script ran to its end here, unlike the VERIFY failures below, which stop it midway.
    case SCRIPT_ERR_FALSE_RESULT:
        return "Script evaluated without error but finished with a false/empty top stack element";
    case SCRIPT_ERR_OP_RETURN:
        return "OP_RETURN was encountered";
    case SCRIPT_ERR_SCRIPT_TOO_BIG:
        return "Script is too big";
    case SCRIPT_ERR_PUSH_SIZE_LIMIT:
        return "Push value size limit exceeded";
    // Pushes do not count toward MAX_SCRIPT_OPS, so a script within the limit can still hold more
    // than 201 operations in total.
    case SCRIPT_ERR_OP_LIMIT:
        return "Operation limit exceeded";
    // MAX_STACK_ITEMS covers the main and alt stacks together: 600 elements on one and 401 on the
    // other exceed 1000.
    case SCRIPT_ERR_STACK_SIZE_LIMIT:
        return "Stack size limit exceeded";
    // The upper bound is the script's own key count, not a constant: with 3 keys, 0 to 3
    // signatures are in range and 4 are not.
    case SCRIPT_ERR_SIG_COUNT:
        return "Signature count negative or greater than pubkey count";
    case SCRIPT_ERR_PUBKEY_COUNT:
        return "Pubkey count negative or limit exceeded";
    case SCRIPT_ERR_VERIFY_FAILED:
        return "Script failed an OP_VERIFY operation";
    case SCRIPT_ERR_EQUALVERIFY_FAILED:
        return "Script failed an OP_EQUALVERIFY operation";
    case SCRIPT_ERR_CHECKMULTISIGVERIFY_FAILED:
        return "Script failed an OP_CHECKMULTISIGVERIFY operation";
    case SCRIPT_ERR_CHECKSIGVERIFY_FAILED:
        return "Script failed an OP_CHECKSIGVERIFY operation";
    case SCRIPT_ERR_NUMEQUALVERIFY_FAILED:
        return "Script failed an OP_NUMEQUALVERIFY operation";
    case SCRIPT_ERR_BAD_OPCODE:
        return "Opcode missing or not understood";
    case SCRIPT_ERR_DISABLED_OPCODE:
        return "Attempted to use a disabled opcode";
    case SCRIPT_ERR_STACK_OPERATION:
        return "Operation not valid with the current stack size";
    case SCRIPT_ERR_ALTSTACK_OPERATION:
        return "Operation not valid with the current altstack size";
    case SCRIPT_ERR_BAD_IF_CONSTRUCTION:
        return "Invalid OP_IF construction";
    case SCRIPT_ERR_NEGATIVE_LOCKTIME:
        return "Negative locktime";
    case SCRIPT_ERR_LOCKTIME_NOT_SATISFIED:
        return "Locktime requirement not satisfied";
    case SCRIPT_ERR_SIG_HASH_TYPE:
        return "Signature hash type missing or not understood";
    case SCRIPT_ERR_SIG_NOT_DER:
        return "Non-canonical DER signature";
    // The number 5 has to be pushed as the single byte OP_5 (0x55); the bytes 0x01 0x05 leave the
    // same element but take one byte more.
    case SCRIPT_ERR_NON_MINIMAL_PUSH:
        return "Data push larger than necessary";
    case SCRIPT_ERR_SIG_NOT_PUSH_ONLY:
        return "Only push operators allowed in signatures";
    // If (r, s) is a valid ECDSA signature, so is (r, n - s), n being the curve order; accepting
    // just the lower s leaves one form.
    case SCRIPT_ERR_SIG_HIGH_S:
        return "Non-canonical signature: S value is unnecessarily high";
    // OP_CHECKMULTISIG pops one element beyond its counts, keys and signatures; this code concerns
    // that extra element.
    case SCRIPT_ERR_NONZERO_DUMMY:
        return "Dummy CHECKMULTISIG argument must be zero";
    case SCRIPT_ERR_PUBKEY_FORMAT:
        return "Public key is neither compressed or uncompressed";
    case SCRIPT_ERR_UNCLEAN_STACK:
        return "Stack size must be exactly one after execution";
    case SCRIPT_ERR_NON_MINIMAL_IF:
        return "OP_IF/NOTIF argument must be minimal";
    case SCRIPT_ERR_NONZERO_FAILED_SIG:
        return "Signature must be zero for failed CHECK(MULTI)SIG operation";
    case SCRIPT_ERR_UPGRADABLE_NOP:
        return "NOPx reserved for soft-fork upgrades";
    case SCRIPT_ERR_UPGRADABLE_WITNESS_VERSION:
        return "Witness version reserved for soft-fork upgrades";
    case SCRIPT_ERR_UPGRADABLE_TAPROOT_VERSION:
        return "Taproot version reserved for soft-fork upgrades";
    case SCRIPT_ERR_UPGRADABLE_OP_SUCCESS:
        return "OP_SUCCESSx reserved for soft-fork upgrades";
    case SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION:
        return "Public key version reserved for soft-fork upgrades";
    case SCRIPT_ERR_WITNESS_PROGRAM_LENGTH:
        return "Witness program has incorrect length";
    case SCRIPT_ERR_WITNESS_EMPTY:
        return "Witness program was passed an empty witness";
    case SCRIPT_ERR_WITNESS_HASH_MISMATCH:
        return "Witness program hash mismatch";
    case SCRIPT_ERR_WITNESS_NONEMPTY_SCRIPTSIG:
        return "Witness requires empty scriptSig";
    case SCRIPT_ERR_WITNESS_P2SH_SCRIPTSIG:
        return "Witness requires only-redeemscript scriptSig";
    case SCRIPT_ERR_WITNESS_UNEXPECTED:
        return "Witness provided for non-witness script";
    case SCRIPT_ERR_WITNESS_UNCOMPRESSED_KEY:
        return "Using non-compressed keys in segwit";
    case SCRIPT_ERR_SCHNORR_SIG_SIZE:
        return "Invalid Schnorr signature size";
    case SCRIPT_ERR_SCHNORR_HASH_TYPE:
        return "Invalid Schnorr signature hash type";
    case SCRIPT_ERR_SCHNORR_SIG:
        return "Invalid Schnorr signature";
    // A control block is 33 bytes plus 32 for each Merkle step, so 33 and 65 fit and 64 does not.
    case SCRIPT_ERR_TAPROOT_CONTROL_SIZE:
        return "Invalid Taproot control block size";
    case SCRIPT_ERR_TAPSCRIPT_SIG_WEIGHT:
        return "Too much signature validation relative to witness weight";
    case SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG:
        return "OP_CHECKMULTISIG(VERIFY) is not available in tapscript";
    case SCRIPT_ERR_TAPSCRIPT_NON_MINIMAL_IF:
        return "OP_IF/NOTIF argument must be minimal in tapscript";
    case SCRIPT_ERR_LEGACY_CODESEPARATOR:
        return "Using OP_CODESEPARATOR in non-witness script";
    case SCRIPT_ERR_SIG_IN_SCRIPTCODE:
        return "Signature is found in scriptCode";
    // The default label keeps compilers from warning about a missing case, so an enumerator added
    // without a text here still builds and reads as "unknown error".
    case SCRIPT_ERR_UNKNOWN:
    case SCRIPT_ERR_COUNT:
    default:
        break;
    }
    return "unknown error";
}
