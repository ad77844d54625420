// SPDX-License-Identifier: MIT
#include "dlm.hpp"

#include "block_routines.hpp"
#include "dlm_field.hpp"

namespace qel {

void DlmPower(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
              std::uint8_t Direction) {
    if (Direction != 0) {
        SquareFactorProc = SquareFactor63;
        MultiplyProc = Multiply63;
    } else {
        SquareFactorProc = SquareFactor30;
        MultiplyProc = Multiply30;
    }
    ShiftLeftOne(Message, DlmAcc);
    SquareFactorProc();
    DlmBaseFactor = DlmSquareFactor;

    int top = 7;
    while (top > 0 && Key.Words[top] == 0) --top;

    if (Key.Words[top] == 0) {
        // Exponent 0: the element 1, all of bits 1-127 set.
        for (std::uint16_t& word : DlmAcc.Words) word = 0xFFFF;
        DlmAcc.Words[0] = 0xFFFE;
    } else {
        int bit = 15;
        while (((Key.Words[top] >> bit) & 1) == 0) --bit;
        // The leading 1 is already in DlmAcc.
        for (int word = top; word >= 0; --word) {
            for (--bit; bit >= 0; --bit) {
                SquareFactorProc();
                MultiplyProc(DlmSquareFactor);
                if ((Key.Words[word] >> bit) & 1) MultiplyProc(DlmBaseFactor);
            }
            bit = 16;
        }
    }
    ShiftRightOne(DlmAcc, Out);
    WipeBlock(DlmScratch);
    WipeBlock(DlmAcc);
}

void DlmBlock(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
              std::uint8_t Direction) {
    DlmBlockWith(DlmPower, Message, Key, Out, Direction);
}

void DlmBlockWith(TDlmPowerProc power, const TBlock128& Message, const TBlock128& Key,
                  TBlock128& Out, std::uint8_t Direction) {
    TBlock128 message_value;
    TBlock128 result_value;
    TBlock128 key_value;
    if (!IsNonTrivial(Message)) {
        Out = Message;
    } else {
        std::uint8_t message_flag = 0;
        std::uint8_t key_flag = 0;
        SplitBlock(Message, message_value, message_flag);
        SplitBlock(Key, key_value, key_flag);
        power(message_value, key_value, result_value, Direction);
        JoinBlock(message_flag, result_value, Out);
    }
    WipeBlock(message_value);
    WipeBlock(result_value);
    WipeBlock(key_value);
}

}  // namespace qel
