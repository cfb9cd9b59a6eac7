// Step codes of a flow program, the fixed recipes, the flow edits and the table of step titles.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// One step code of a flow program, 0 to 78. Codes above 78 are treated as no operation.
enum enFlowAction : std::uint8_t { enFlowActionLast = 78 };

using FlowProgram = std::vector<enFlowAction>;

// What the dispatcher does with a code.
enum class FlowActionKind : std::uint8_t { None, Step, Marker };

struct FlowActionInfo {
    FlowActionKind kind;
    std::string_view title;       // step title; for a marker its action code ("A0A_1")
    std::string_view header;      // step-log header line; empty when the step writes none
};

// The 79 codes, indexed by value.
extern const std::array<FlowActionInfo, 79> g_FlowActionTable;

// Information of a code; codes above 78 give the no-operation entry.
const FlowActionInfo& FlowActionInfoOf(unsigned code);

// The action names the port panel shows for a marker's action code, in insertion order.
struct ActionNamePair {
    std::string_view code;
    std::string_view name;
};
extern const std::array<ActionNamePair, 19> g_ActionNames;

// A recipe: a fixed code list that replaces a whole flow program when applied.
struct tstRecipe {
    FlowProgram vecFlowAction;
    void ApplyTo(FlowProgram& flow) const;

protected:
    explicit tstRecipe(std::initializer_list<int> codes);
};

struct tstDefaultActionFlow : tstRecipe { tstDefaultActionFlow(); };
struct tstDefaultEX3eD3ActionFlow : tstRecipe { tstDefaultEX3eD3ActionFlow(); };
struct tstOpenShortTestActionFlow : tstRecipe { tstOpenShortTestActionFlow(); };
struct tstGetCardInfoActionFlow : tstRecipe { tstGetCardInfoActionFlow(); };
struct tstActionQCFlow : tstRecipe { tstActionQCFlow(); };
struct tstBlkEraseCntFlow : tstRecipe { tstBlkEraseCntFlow(); };

// A flow edit: codes to append, then codes to remove.
struct tstAction {
    FlowProgram vecAppend;
    FlowProgram vecRemove;

protected:
    tstAction(std::initializer_list<int> append, std::initializer_list<int> remove);
};

struct tstForceErase : tstAction { tstForceErase(); };
struct tstEraseAfterMP : tstAction { tstEraseAfterMP(); };
struct tstReadWriteCompare : tstAction { tstReadWriteCompare(); };
struct tstFATFormat : tstAction { tstFATFormat(); };

// The block of codes a QC recheck repeats after the formatted flow.
extern const std::array<enFlowAction, 16> g_QCRecheckBlock;

// Repetitions of the QC recheck block; the settings loader reads it ([QCSetting] ChkFATCnt).
extern std::uint8_t g_QCRecheckCount;

void ClearActionFlow(FlowProgram& flow);
void AppendActionFlow(FlowProgram& flow, const tstAction& edit);
void RemoveActionFlow(FlowProgram& flow, const tstAction& edit);
void AppendQCRecheckFlow(FlowProgram& flow);
