#!/usr/bin/env python3
"""Writes the decoder's opcode list and its seventeen format tables from the instruction names and
the rules that fill each row.

    format_tables.py            rewrites opcodes.inc and format_tables.inc beside this script
    format_tables.py --check    only compares; exits 1 when a checked-in file is out of date

Each table is indexed by the opcode number within its encoding (VOP3 by its ten-bit number). A row
is {class, category, source count, destination count, source type, destination type}; a row whose
types are None is empty, and decoding it stops the compile.
"""
import os
import re
import sys

# name, flat base, table rows
ENCODINGS = [
    ("SOP2", 0, 45),
    ("SOPK", 45, 22),
    ("SOP1", 67, 54),
    ("SOPC", 121, 17),
    ("SOPP", 138, 27),
    ("VOPC", 165, 248),
    ("VOP2", 413, 59),
    ("VOP1", 473, 86),
    ("VOP3", 559, 883),
    ("VINTRP", 1583, 3),
    ("SMRD", 1586, 32),
    ("DS", 1618, 256),
    ("MUBUF", 1874, 114),
    ("MTBUF", 1988, 8),
    ("MIMG", 1996, 112),
    ("EXP", 2108, 1),
    ("VOP3P", 2109, 35),
]
LAST_FLAT = 2143

# Opcode number within the encoding, then the name (VOP3: only its own numbers; the VOPC, VOP2 and
# VOP1 forms share the flat opcodes of those encodings).
NAMES = {
    "SOP2": """
        0 S_ADD_U32, 1 S_SUB_U32, 2 S_ADD_I32, 3 S_SUB_I32, 4 S_ADDC_U32, 5 S_SUBB_U32,
        6 S_MIN_I32, 7 S_MIN_U32, 8 S_MAX_I32, 9 S_MAX_U32, 10 S_CSELECT_B32, 11 S_CSELECT_B64,
        14 S_AND_B32, 15 S_AND_B64, 16 S_OR_B32, 17 S_OR_B64, 18 S_XOR_B32, 19 S_XOR_B64,
        20 S_ANDN2_B32, 21 S_ANDN2_B64, 22 S_ORN2_B32, 23 S_ORN2_B64, 24 S_NAND_B32, 25 S_NAND_B64,
        26 S_NOR_B32, 27 S_NOR_B64, 28 S_XNOR_B32, 29 S_XNOR_B64, 30 S_LSHL_B32, 31 S_LSHL_B64,
        32 S_LSHR_B32, 33 S_LSHR_B64, 34 S_ASHR_I32, 35 S_ASHR_I64, 36 S_BFM_B32, 37 S_BFM_B64,
        38 S_MUL_I32, 39 S_BFE_U32, 40 S_BFE_I32, 41 S_BFE_U64, 42 S_BFE_I64, 43 S_CBRANCH_G_FORK,
        44 S_ABSDIFF_I32
    """,
    "SOPK": """
        0 S_MOVK_I32, 2 S_CMOVK_I32, 3 S_CMPK_EQ_I32, 4 S_CMPK_LG_I32, 5 S_CMPK_GT_I32,
        6 S_CMPK_GE_I32, 7 S_CMPK_LT_I32, 8 S_CMPK_LE_I32, 9 S_CMPK_EQ_U32, 10 S_CMPK_LG_U32,
        11 S_CMPK_GT_U32, 12 S_CMPK_GE_U32, 13 S_CMPK_LT_U32, 14 S_CMPK_LE_U32, 15 S_ADDK_I32,
        16 S_MULK_I32, 17 S_CBRANCH_I_FORK, 18 S_GETREG_B32, 19 S_SETREG_B32,
        20 S_GETREG_REGRD_B32, 21 S_SETREG_IMM32_B32
    """,
    "SOP1": """
        3 S_MOV_B32, 4 S_MOV_B64, 5 S_CMOV_B32, 6 S_CMOV_B64, 7 S_NOT_B32, 8 S_NOT_B64,
        9 S_WQM_B32, 10 S_WQM_B64, 11 S_BREV_B32, 12 S_BREV_B64, 13 S_BCNT0_I32_B32,
        14 S_BCNT0_I32_B64, 15 S_BCNT1_I32_B32, 16 S_BCNT1_I32_B64, 17 S_FF0_I32_B32,
        18 S_FF0_I32_B64, 19 S_FF1_I32_B32, 20 S_FF1_I32_B64, 21 S_FLBIT_I32_B32,
        22 S_FLBIT_I32_B64, 23 S_FLBIT_I32, 24 S_FLBIT_I32_I64, 25 S_SEXT_I32_I8,
        26 S_SEXT_I32_I16, 27 S_BITSET0_B32, 28 S_BITSET0_B64, 29 S_BITSET1_B32, 30 S_BITSET1_B64,
        31 S_GETPC_B64, 32 S_SETPC_B64, 33 S_SWAPPC_B64, 34 S_RFE_B64, 36 S_AND_SAVEEXEC_B64,
        37 S_OR_SAVEEXEC_B64, 38 S_XOR_SAVEEXEC_B64, 39 S_ANDN2_SAVEEXEC_B64,
        40 S_ORN2_SAVEEXEC_B64, 41 S_NAND_SAVEEXEC_B64, 42 S_NOR_SAVEEXEC_B64,
        43 S_XNOR_SAVEEXEC_B64, 44 S_QUADMASK_B32, 45 S_QUADMASK_B64, 46 S_MOVRELS_B32,
        47 S_MOVRELS_B64, 48 S_MOVRELD_B32, 49 S_MOVRELD_B64, 50 S_CBRANCH_JOIN,
        51 S_MOV_REGRD_B32, 52 S_ABS_I32, 53 S_MOV_FED_B32
    """,
    "SOPC": """
        0 S_CMP_EQ_I32, 1 S_CMP_LG_I32, 2 S_CMP_GT_I32, 3 S_CMP_GE_I32, 4 S_CMP_LT_I32,
        5 S_CMP_LE_I32, 6 S_CMP_EQ_U32, 7 S_CMP_LG_U32, 8 S_CMP_GT_U32, 9 S_CMP_GE_U32,
        10 S_CMP_LT_U32, 11 S_CMP_LE_U32, 12 S_BITCMP0_B32, 13 S_BITCMP1_B32, 14 S_BITCMP0_B64,
        15 S_BITCMP1_B64, 16 S_SETVSKIP
    """,
    "SOPP": """
        0 S_NOP, 1 S_ENDPGM, 2 S_BRANCH, 4 S_CBRANCH_SCC0, 5 S_CBRANCH_SCC1, 6 S_CBRANCH_VCCZ,
        7 S_CBRANCH_VCCNZ, 8 S_CBRANCH_EXECZ, 9 S_CBRANCH_EXECNZ, 10 S_BARRIER, 11 S_SETKILL,
        12 S_WAITCNT, 13 S_SETHALT, 14 S_SLEEP, 15 S_SETPRIO, 16 S_SENDMSG, 17 S_SENDMSGHALT,
        18 S_TRAP, 19 S_ICACHE_INV, 20 S_INCPERFLEVEL, 21 S_DECPERFLEVEL, 22 S_TTRACEDATA,
        23 S_CBRANCH_CDBGSYS, 24 S_CBRANCH_CDBGUSER, 25 S_CBRANCH_CDBGSYS_OR_USER,
        26 S_CBRANCH_CDBGSYS_AND_USER
    """,
    "VOPC": """
        0 V_CMP_F_F32, 1 V_CMP_LT_F32, 2 V_CMP_EQ_F32, 3 V_CMP_LE_F32, 4 V_CMP_GT_F32,
        5 V_CMP_LG_F32, 6 V_CMP_GE_F32, 7 V_CMP_O_F32, 8 V_CMP_U_F32, 9 V_CMP_NGE_F32,
        10 V_CMP_NLG_F32, 11 V_CMP_NGT_F32, 12 V_CMP_NLE_F32, 13 V_CMP_NEQ_F32, 14 V_CMP_NLT_F32,
        15 V_CMP_TRU_F32, 16 V_CMPX_F_F32, 17 V_CMPX_LT_F32, 18 V_CMPX_EQ_F32, 19 V_CMPX_LE_F32,
        20 V_CMPX_GT_F32, 21 V_CMPX_LG_F32, 22 V_CMPX_GE_F32, 23 V_CMPX_O_F32, 24 V_CMPX_U_F32,
        25 V_CMPX_NGE_F32, 26 V_CMPX_NLG_F32, 27 V_CMPX_NGT_F32, 28 V_CMPX_NLE_F32,
        29 V_CMPX_NEQ_F32, 30 V_CMPX_NLT_F32, 31 V_CMPX_TRU_F32, 32 V_CMP_F_F64, 33 V_CMP_LT_F64,
        34 V_CMP_EQ_F64, 35 V_CMP_LE_F64, 36 V_CMP_GT_F64, 37 V_CMP_LG_F64, 38 V_CMP_GE_F64,
        39 V_CMP_O_F64, 40 V_CMP_U_F64, 41 V_CMP_NGE_F64, 42 V_CMP_NLG_F64, 43 V_CMP_NGT_F64,
        44 V_CMP_NLE_F64, 45 V_CMP_NEQ_F64, 46 V_CMP_NLT_F64, 47 V_CMP_TRU_F64, 48 V_CMPX_F_F64,
        49 V_CMPX_LT_F64, 50 V_CMPX_EQ_F64, 51 V_CMPX_LE_F64, 52 V_CMPX_GT_F64, 53 V_CMPX_LG_F64,
        54 V_CMPX_GE_F64, 55 V_CMPX_O_F64, 56 V_CMPX_U_F64, 57 V_CMPX_NGE_F64, 58 V_CMPX_NLG_F64,
        59 V_CMPX_NGT_F64, 60 V_CMPX_NLE_F64, 61 V_CMPX_NEQ_F64, 62 V_CMPX_NLT_F64,
        63 V_CMPX_TRU_F64, 64 V_CMPS_F_F32, 65 V_CMPS_LT_F32, 66 V_CMPS_EQ_F32, 67 V_CMPS_LE_F32,
        68 V_CMPS_GT_F32, 69 V_CMPS_LG_F32, 70 V_CMPS_GE_F32, 71 V_CMPS_O_F32, 72 V_CMPS_U_F32,
        73 V_CMPS_NGE_F32, 74 V_CMPS_NLG_F32, 75 V_CMPS_NGT_F32, 76 V_CMPS_NLE_F32,
        77 V_CMPS_NEQ_F32, 78 V_CMPS_NLT_F32, 79 V_CMPS_TRU_F32, 80 V_CMPSX_F_F32,
        81 V_CMPSX_LT_F32, 82 V_CMPSX_EQ_F32, 83 V_CMPSX_LE_F32, 84 V_CMPSX_GT_F32,
        85 V_CMPSX_LG_F32, 86 V_CMPSX_GE_F32, 87 V_CMPSX_O_F32, 88 V_CMPSX_U_F32,
        89 V_CMPSX_NGE_F32, 90 V_CMPSX_NLG_F32, 91 V_CMPSX_NGT_F32, 92 V_CMPSX_NLE_F32,
        93 V_CMPSX_NEQ_F32, 94 V_CMPSX_NLT_F32, 95 V_CMPSX_TRU_F32, 96 V_CMPS_F_F64,
        97 V_CMPS_LT_F64, 98 V_CMPS_EQ_F64, 99 V_CMPS_LE_F64, 100 V_CMPS_GT_F64, 101 V_CMPS_LG_F64,
        102 V_CMPS_GE_F64, 103 V_CMPS_O_F64, 104 V_CMPS_U_F64, 105 V_CMPS_NGE_F64,
        106 V_CMPS_NLG_F64, 107 V_CMPS_NGT_F64, 108 V_CMPS_NLE_F64, 109 V_CMPS_NEQ_F64,
        110 V_CMPS_NLT_F64, 111 V_CMPS_TRU_F64, 112 V_CMPSX_F_F64, 113 V_CMPSX_LT_F64,
        114 V_CMPSX_EQ_F64, 115 V_CMPSX_LE_F64, 116 V_CMPSX_GT_F64, 117 V_CMPSX_LG_F64,
        118 V_CMPSX_GE_F64, 119 V_CMPSX_O_F64, 120 V_CMPSX_U_F64, 121 V_CMPSX_NGE_F64,
        122 V_CMPSX_NLG_F64, 123 V_CMPSX_NGT_F64, 124 V_CMPSX_NLE_F64, 125 V_CMPSX_NEQ_F64,
        126 V_CMPSX_NLT_F64, 127 V_CMPSX_TRU_F64, 128 V_CMP_F_I32, 129 V_CMP_LT_I32,
        130 V_CMP_EQ_I32, 131 V_CMP_LE_I32, 132 V_CMP_GT_I32, 133 V_CMP_NE_I32, 134 V_CMP_GE_I32,
        135 V_CMP_TRU_I32, 136 V_CMP_CLASS_F32, 137 V_CMP_LT_I16, 138 V_CMP_EQ_I16,
        139 V_CMP_LE_I16, 140 V_CMP_GT_I16, 141 V_CMP_NE_I16, 142 V_CMP_GE_I16, 144 V_CMPX_F_I32,
        145 V_CMPX_LT_I32, 146 V_CMPX_EQ_I32, 147 V_CMPX_LE_I32, 148 V_CMPX_GT_I32,
        149 V_CMPX_LG_I32, 150 V_CMPX_GE_I32, 151 V_CMPX_TRU_I32, 152 V_CMPX_CLASS_F32,
        160 V_CMP_F_I64, 161 V_CMP_LT_I64, 162 V_CMP_EQ_I64, 163 V_CMP_LE_I64, 164 V_CMP_GT_I64,
        165 V_CMP_LG_I64, 166 V_CMP_GE_I64, 167 V_CMP_TRU_I64, 168 V_CMP_CLASS_F64,
        169 V_CMP_LT_U16, 170 V_CMP_EQ_U16, 171 V_CMP_LE_U16, 172 V_CMP_GT_U16, 173 V_CMP_NE_U16,
        174 V_CMP_GE_U16, 176 V_CMPX_F_I64, 177 V_CMPX_LT_I64, 178 V_CMPX_EQ_I64,
        179 V_CMPX_LE_I64, 180 V_CMPX_GT_I64, 181 V_CMPX_LG_I64, 182 V_CMPX_GE_I64,
        183 V_CMPX_TRU_I64, 184 V_CMPX_CLASS_F64, 192 V_CMP_F_U32, 193 V_CMP_LT_U32,
        194 V_CMP_EQ_U32, 195 V_CMP_LE_U32, 196 V_CMP_GT_U32, 197 V_CMP_NE_U32, 198 V_CMP_GE_U32,
        199 V_CMP_TRU_U32, 200 V_CMP_F_F16, 201 V_CMP_LT_F16, 202 V_CMP_EQ_F16, 203 V_CMP_LE_F16,
        204 V_CMP_GT_F16, 205 V_CMP_LG_F16, 206 V_CMP_GE_F16, 207 V_CMP_O_F16, 208 V_CMPX_F_U32,
        209 V_CMPX_LT_U32, 210 V_CMPX_EQ_U32, 211 V_CMPX_LE_U32, 212 V_CMPX_GT_U32,
        213 V_CMPX_NE_U32, 214 V_CMPX_GE_U32, 215 V_CMPX_TRU_U32, 224 V_CMP_F_U64,
        225 V_CMP_LT_U64, 226 V_CMP_EQ_U64, 227 V_CMP_LE_U64, 228 V_CMP_GT_U64, 229 V_CMP_LG_U64,
        230 V_CMP_GE_U64, 231 V_CMP_TRU_U64, 240 V_CMPX_F_U64, 241 V_CMPX_LT_U64,
        242 V_CMPX_EQ_U64, 243 V_CMPX_LE_U64, 244 V_CMPX_GT_U64, 245 V_CMPX_LG_U64,
        246 V_CMPX_GE_U64, 247 V_CMPX_TRU_U64
    """,
    "VOP2": """
        0 V_CNDMASK_B32, 1 V_READLANE_B32, 2 V_WRITELANE_B32, 3 V_ADD_F32, 4 V_SUB_F32,
        5 V_SUBREV_F32, 6 V_MAC_LEGACY_F32, 7 V_MUL_LEGACY_F32, 8 V_MUL_F32, 9 V_MUL_I32_I24,
        10 V_MUL_HI_I32_I24, 11 V_MUL_U32_U24, 12 V_MUL_HI_U32_U24, 13 V_MIN_LEGACY_F32,
        14 V_MAX_LEGACY_F32, 15 V_MIN_F32, 16 V_MAX_F32, 17 V_MIN_I32, 18 V_MAX_I32, 19 V_MIN_U32,
        20 V_MAX_U32, 21 V_LSHR_B32, 22 V_LSHRREV_B32, 23 V_ASHR_I32, 24 V_ASHRREV_I32,
        25 V_LSHL_B32, 26 V_LSHLREV_B32, 27 V_AND_B32, 28 V_OR_B32, 29 V_XOR_B32, 30 V_BFM_B32,
        31 V_MAC_F32, 32 V_MADMK_F32, 33 V_MADAK_F32, 34 V_BCNT_U32_B32, 35 V_MBCNT_LO_U32_B32,
        36 V_MBCNT_HI_U32_B32, 37 V_ADD_I32, 38 V_SUB_I32, 39 V_SUBREV_I32, 40 V_ADDC_U32,
        41 V_SUBB_U32, 42 V_SUBBREV_U32, 43 V_LDEXP_F32, 44 V_CVT_PKACCUM_U8_F32,
        45 V_CVT_PKNORM_I16_F32, 46 V_CVT_PKNORM_U16_F32, 47 V_CVT_PKRTZ_F16_F32,
        48 V_CVT_PK_U16_U32, 49 V_CVT_PK_I16_I32, 50 V_ADD_F16, 51 V_SUB_F16, 52 V_SUBREV_F16,
        53 V_MUL_F16, 57 V_MAX_F16, 58 V_MIN_F16, 59 V_LDEXP_F16
    """,
    "VOP1": """
        0 V_NOP, 1 V_MOV_B32, 2 V_READFIRSTLANE_B32, 3 V_CVT_I32_F64, 4 V_CVT_F64_I32,
        5 V_CVT_F32_I32, 6 V_CVT_F32_U32, 7 V_CVT_U32_F32, 8 V_CVT_I32_F32, 9 V_MOV_FED_B32,
        10 V_CVT_F16_F32, 11 V_CVT_F32_F16, 12 V_CVT_RPI_I32_F32, 13 V_CVT_FLR_I32_F32,
        14 V_CVT_OFF_F32_I4, 15 V_CVT_F32_F64, 16 V_CVT_F64_F32, 17 V_CVT_F32_UBYTE0,
        18 V_CVT_F32_UBYTE1, 19 V_CVT_F32_UBYTE2, 20 V_CVT_F32_UBYTE3, 21 V_CVT_U32_F64,
        22 V_CVT_F64_U32, 23 V_TRUNC_F64, 24 V_CEIL_F64, 25 V_RNDNE_F64, 26 V_FLOOR_F64,
        32 V_FRACT_F32, 33 V_TRUNC_F32, 34 V_CEIL_F32, 35 V_RNDNE_F32, 36 V_FLOOR_F32,
        37 V_EXP_F32, 38 V_LOG_CLAMP_F32, 39 V_LOG_F32, 40 V_RCP_CLAMP_F32, 41 V_RCP_LEGACY_F32,
        42 V_RCP_F32, 43 V_RCP_IFLAG_F32, 44 V_RSQ_CLAMP_F32, 45 V_RSQ_LEGACY_F32, 46 V_RSQ_F32,
        47 V_RCP_F64, 48 V_RCP_CLAMP_F64, 49 V_RSQ_F64, 50 V_RSQ_CLAMP_F64, 51 V_SQRT_F32,
        52 V_SQRT_F64, 53 V_SIN_F32, 54 V_COS_F32, 55 V_NOT_B32, 56 V_BFREV_B32, 57 V_FFBH_U32,
        58 V_FFBL_B32, 59 V_FFBH_I32, 60 V_FREXP_EXP_I32_F64, 61 V_FREXP_MANT_F64, 62 V_FRACT_F64,
        63 V_FREXP_EXP_I32_F32, 64 V_FREXP_MANT_F32, 65 V_CLREXCP, 66 V_MOVRELD_B32,
        67 V_MOVRELS_B32, 68 V_MOVRELSD_B32, 69 V_LOG_LEGACY_F32, 70 V_EXP_LEGACY_F32,
        84 V_RCP_F16, 85 V_SQRT_F16
    """,
    "VOP3": """
        320 V_MAD_LEGACY_F32, 321 V_MAD_F32, 322 V_MAD_I32_I24, 323 V_MAD_U32_U24,
        324 V_CUBEID_F32, 325 V_CUBESC_F32, 326 V_CUBETC_F32, 327 V_CUBEMA_F32, 328 V_BFE_U32,
        329 V_BFE_I32, 330 V_BFI_B32, 331 V_FMA_F32, 332 V_FMA_F64, 333 V_LERP_U8,
        334 V_ALIGNBIT_B32, 335 V_ALIGNBYTE_B32, 336 V_MULLIT_F32, 337 V_MIN3_F32, 338 V_MIN3_I32,
        339 V_MIN3_U32, 340 V_MAX3_F32, 341 V_MAX3_I32, 342 V_MAX3_U32, 343 V_MED3_F32,
        344 V_MED3_I32, 345 V_MED3_U32, 346 V_SAD_U8, 347 V_SAD_HI_U8, 348 V_SAD_U16,
        349 V_SAD_U32, 350 V_CVT_PK_U8_F32, 351 V_DIV_FIXUP_F32, 352 V_DIV_FIXUP_F64,
        353 V_LSHL_B64, 354 V_LSHR_B64, 355 V_ASHR_I64, 356 V_ADD_F64, 357 V_MUL_F64,
        358 V_MIN_F64, 359 V_MAX_F64, 360 V_LDEXP_F64, 361 V_MUL_LO_U32, 362 V_MUL_HI_U32,
        363 V_MUL_LO_I32, 364 V_MUL_HI_I32, 365 V_DIV_SCALE_F32, 366 V_DIV_SCALE_F64,
        367 V_DIV_FMAS_F32, 368 V_DIV_FMAS_F64, 369 V_MSAD_U8, 370 V_QSAD_U8, 371 V_MQSAD_U8,
        372 V_TRIG_PREOP_F64, 373 V_MQSAD_U32_U8, 374 V_MAD_U64_U32, 375 V_MAD_I64_I32,
        771 V_ADD_NC_U16, 775 V_LSHRREV_B16, 776 V_ASHRREV_I16, 781 V_ADD_NC_I16, 782 V_SUB_NC_I16,
        784 V_SUB_CO_U32, 788 V_LSHLREV_B16, 833 V_MAD_F16, 838 V_LSHL_ADD_U32, 839 V_ADD_LSHL_U32,
        849 V_MIN3_F16, 852 V_MAX3_F16, 855 V_MED3_F16, 862 V_MAD_I16, 877 V_ADD3_U32,
        879 V_LSHL_OR_B32, 881 V_AND_OR_B32, 882 V_OR3_B32
    """,
    "VINTRP": """
        0 V_INTERP_P1_F32, 1 V_INTERP_P2_F32, 2 V_INTERP_MOV_F32
    """,
    "SMRD": """
        0 S_LOAD_DWORD, 1 S_LOAD_DWORDX2, 2 S_LOAD_DWORDX4, 3 S_LOAD_DWORDX8, 4 S_LOAD_DWORDX16,
        8 S_BUFFER_LOAD_DWORD, 9 S_BUFFER_LOAD_DWORDX2, 10 S_BUFFER_LOAD_DWORDX4,
        11 S_BUFFER_LOAD_DWORDX8, 12 S_BUFFER_LOAD_DWORDX16, 30 S_MEMTIME, 31 S_DCACHE_INV
    """,
    "DS": """
        0 DS_ADD_U32, 1 DS_SUB_U32, 2 DS_RSUB_U32, 3 DS_INC_U32, 4 DS_DEC_U32, 5 DS_MIN_I32,
        6 DS_MAX_I32, 7 DS_MIN_U32, 8 DS_MAX_U32, 9 DS_AND_B32, 10 DS_OR_B32, 11 DS_XOR_B32,
        12 DS_MSKOR_B32, 13 DS_WRITE_B32, 14 DS_WRITE2_B32, 15 DS_WRITE2ST64_B32, 16 DS_CMPST_B32,
        17 DS_CMPST_F32, 18 DS_MIN_F32, 19 DS_MAX_F32, 20 DS_NOP, 24 DS_GWS_SEMA_RELEASE_ALL,
        25 DS_GWS_INIT, 26 DS_GWS_SEMA_V, 27 DS_GWS_SEMA_BR, 28 DS_GWS_SEMA_P, 29 DS_GWS_BARRIER,
        30 DS_WRITE_B8, 31 DS_WRITE_B16, 32 DS_ADD_RTN_U32, 33 DS_SUB_RTN_U32, 34 DS_RSUB_RTN_U32,
        35 DS_INC_RTN_U32, 36 DS_DEC_RTN_U32, 37 DS_MIN_RTN_I32, 38 DS_MAX_RTN_I32,
        39 DS_MIN_RTN_U32, 40 DS_MAX_RTN_U32, 41 DS_AND_RTN_B32, 42 DS_OR_RTN_B32,
        43 DS_XOR_RTN_B32, 44 DS_MSKOR_RTN_B32, 45 DS_WRXCHG_RTN_B32, 46 DS_WRXCHG2_RTN_B32,
        47 DS_WRXCHG2ST64_RTN_B32, 48 DS_CMPST_RTN_B32, 49 DS_CMPST_RTN_F32, 50 DS_MIN_RTN_F32,
        51 DS_MAX_RTN_F32, 52 DS_WRAP_RTN_B32, 53 DS_SWIZZLE_B32, 54 DS_READ_B32, 55 DS_READ2_B32,
        56 DS_READ2ST64_B32, 57 DS_READ_I8, 58 DS_READ_U8, 59 DS_READ_I16, 60 DS_READ_U16,
        61 DS_CONSUME, 62 DS_APPEND, 63 DS_ORDERED_COUNT, 64 DS_ADD_U64, 65 DS_SUB_U64,
        66 DS_RSUB_U64, 67 DS_INC_U64, 68 DS_DEC_U64, 69 DS_MIN_I64, 70 DS_MAX_I64, 71 DS_MIN_U64,
        72 DS_MAX_U64, 73 DS_AND_B64, 74 DS_OR_B64, 75 DS_XOR_B64, 76 DS_MSKOR_B64,
        77 DS_WRITE_B64, 78 DS_WRITE2_B64, 79 DS_WRITE2ST64_B64, 80 DS_CMPST_B64, 81 DS_CMPST_F64,
        82 DS_MIN_F64, 83 DS_MAX_F64, 96 DS_ADD_RTN_U64, 97 DS_SUB_RTN_U64, 98 DS_RSUB_RTN_U64,
        99 DS_INC_RTN_U64, 100 DS_DEC_RTN_U64, 101 DS_MIN_RTN_I64, 102 DS_MAX_RTN_I64,
        103 DS_MIN_RTN_U64, 104 DS_MAX_RTN_U64, 105 DS_AND_RTN_B64, 106 DS_OR_RTN_B64,
        107 DS_XOR_RTN_B64, 108 DS_MSKOR_RTN_B64, 109 DS_WRXCHG_RTN_B64, 110 DS_WRXCHG2_RTN_B64,
        111 DS_WRXCHG2ST64_RTN_B64, 112 DS_CMPST_RTN_B64, 113 DS_CMPST_RTN_F64, 114 DS_MIN_RTN_F64,
        115 DS_MAX_RTN_F64, 118 DS_READ_B64, 119 DS_READ2_B64, 120 DS_READ2ST64_B64,
        126 DS_CONDXCHG32_RTN_B64, 128 DS_ADD_SRC2_U32, 129 DS_SUB_SRC2_U32, 130 DS_RSUB_SRC2_U32,
        131 DS_INC_SRC2_U32, 132 DS_DEC_SRC2_U32, 133 DS_MIN_SRC2_I32, 134 DS_MAX_SRC2_I32,
        135 DS_MIN_SRC2_U32, 136 DS_MAX_SRC2_U32, 137 DS_AND_SRC2_B32, 138 DS_OR_SRC2_B32,
        139 DS_XOR_SRC2_B32, 141 DS_WRITE_SRC2_B32, 146 DS_MIN_SRC2_F32, 147 DS_MAX_SRC2_F32,
        192 DS_ADD_SRC2_U64, 193 DS_SUB_SRC2_U64, 194 DS_RSUB_SRC2_U64, 195 DS_INC_SRC2_U64,
        196 DS_DEC_SRC2_U64, 197 DS_MIN_SRC2_I64, 198 DS_MAX_SRC2_I64, 199 DS_MIN_SRC2_U64,
        200 DS_MAX_SRC2_U64, 201 DS_AND_SRC2_B64, 202 DS_OR_SRC2_B64, 203 DS_XOR_SRC2_B64,
        205 DS_WRITE_SRC2_B64, 210 DS_MIN_SRC2_F64, 211 DS_MAX_SRC2_F64, 222 DS_WRITE_B96,
        223 DS_WRITE_B128, 253 DS_CONDXCHG32_RTN_B128, 254 DS_READ_B96, 255 DS_READ_B128
    """,
    "MUBUF": """
        0 BUFFER_LOAD_FORMAT_X, 1 BUFFER_LOAD_FORMAT_XY, 2 BUFFER_LOAD_FORMAT_XYZ,
        3 BUFFER_LOAD_FORMAT_XYZW, 4 BUFFER_STORE_FORMAT_X, 5 BUFFER_STORE_FORMAT_XY,
        6 BUFFER_STORE_FORMAT_XYZ, 7 BUFFER_STORE_FORMAT_XYZW, 8 BUFFER_LOAD_UBYTE,
        9 BUFFER_LOAD_SBYTE, 10 BUFFER_LOAD_USHORT, 11 BUFFER_LOAD_SSHORT, 12 BUFFER_LOAD_DWORD,
        13 BUFFER_LOAD_DWORDX2, 14 BUFFER_LOAD_DWORDX4, 15 BUFFER_LOAD_DWORDX3,
        24 BUFFER_STORE_BYTE, 26 BUFFER_STORE_SHORT, 28 BUFFER_STORE_DWORD,
        29 BUFFER_STORE_DWORDX2, 30 BUFFER_STORE_DWORDX4, 31 BUFFER_STORE_DWORDX3,
        48 BUFFER_ATOMIC_SWAP, 49 BUFFER_ATOMIC_CMPSWAP, 50 BUFFER_ATOMIC_ADD,
        51 BUFFER_ATOMIC_SUB, 53 BUFFER_ATOMIC_SMIN, 54 BUFFER_ATOMIC_UMIN, 55 BUFFER_ATOMIC_SMAX,
        56 BUFFER_ATOMIC_UMAX, 57 BUFFER_ATOMIC_AND, 58 BUFFER_ATOMIC_OR, 59 BUFFER_ATOMIC_XOR,
        60 BUFFER_ATOMIC_INC, 61 BUFFER_ATOMIC_DEC, 62 BUFFER_ATOMIC_FCMPSWAP,
        63 BUFFER_ATOMIC_FMIN, 64 BUFFER_ATOMIC_FMAX, 80 BUFFER_ATOMIC_SWAP_X2,
        81 BUFFER_ATOMIC_CMPSWAP_X2, 82 BUFFER_ATOMIC_ADD_X2, 83 BUFFER_ATOMIC_SUB_X2,
        85 BUFFER_ATOMIC_SMIN_X2, 86 BUFFER_ATOMIC_UMIN_X2, 87 BUFFER_ATOMIC_SMAX_X2,
        88 BUFFER_ATOMIC_UMAX_X2, 89 BUFFER_ATOMIC_AND_X2, 90 BUFFER_ATOMIC_OR_X2,
        91 BUFFER_ATOMIC_XOR_X2, 92 BUFFER_ATOMIC_INC_X2, 93 BUFFER_ATOMIC_DEC_X2,
        94 BUFFER_ATOMIC_FCMPSWAP_X2, 95 BUFFER_ATOMIC_FMIN_X2, 96 BUFFER_ATOMIC_FMAX_X2,
        112 BUFFER_WBINVL1_SC, 113 BUFFER_WBINVL1
    """,
    "MTBUF": """
        0 TBUFFER_LOAD_FORMAT_X, 1 TBUFFER_LOAD_FORMAT_XY, 2 TBUFFER_LOAD_FORMAT_XYZ,
        3 TBUFFER_LOAD_FORMAT_XYZW, 4 TBUFFER_STORE_FORMAT_X, 5 TBUFFER_STORE_FORMAT_XY,
        6 TBUFFER_STORE_FORMAT_XYZ, 7 TBUFFER_STORE_FORMAT_XYZW
    """,
    "MIMG": """
        0 IMAGE_LOAD, 1 IMAGE_LOAD_MIP, 2 IMAGE_LOAD_PCK, 3 IMAGE_LOAD_PCK_SGN,
        4 IMAGE_LOAD_MIP_PCK, 5 IMAGE_LOAD_MIP_PCK_SGN, 8 IMAGE_STORE, 9 IMAGE_STORE_MIP,
        10 IMAGE_STORE_PCK, 11 IMAGE_STORE_MIP_PCK, 14 IMAGE_GET_RESINFO, 15 IMAGE_ATOMIC_SWAP,
        16 IMAGE_ATOMIC_CMPSWAP, 17 IMAGE_ATOMIC_ADD, 18 IMAGE_ATOMIC_SUB, 20 IMAGE_ATOMIC_SMIN,
        21 IMAGE_ATOMIC_UMIN, 22 IMAGE_ATOMIC_SMAX, 23 IMAGE_ATOMIC_UMAX, 24 IMAGE_ATOMIC_AND,
        25 IMAGE_ATOMIC_OR, 26 IMAGE_ATOMIC_XOR, 27 IMAGE_ATOMIC_INC, 28 IMAGE_ATOMIC_DEC,
        29 IMAGE_ATOMIC_FCMPSWAP, 30 IMAGE_ATOMIC_FMIN, 31 IMAGE_ATOMIC_FMAX, 32 IMAGE_SAMPLE,
        33 IMAGE_SAMPLE_CL, 34 IMAGE_SAMPLE_D, 35 IMAGE_SAMPLE_D_CL, 36 IMAGE_SAMPLE_L,
        37 IMAGE_SAMPLE_B, 38 IMAGE_SAMPLE_B_CL, 39 IMAGE_SAMPLE_LZ, 40 IMAGE_SAMPLE_C,
        41 IMAGE_SAMPLE_C_CL, 42 IMAGE_SAMPLE_C_D, 43 IMAGE_SAMPLE_C_D_CL, 44 IMAGE_SAMPLE_C_L,
        45 IMAGE_SAMPLE_C_B, 46 IMAGE_SAMPLE_C_B_CL, 47 IMAGE_SAMPLE_C_LZ, 48 IMAGE_SAMPLE_O,
        49 IMAGE_SAMPLE_CL_O, 50 IMAGE_SAMPLE_D_O, 51 IMAGE_SAMPLE_D_CL_O, 52 IMAGE_SAMPLE_L_O,
        53 IMAGE_SAMPLE_B_O, 54 IMAGE_SAMPLE_B_CL_O, 55 IMAGE_SAMPLE_LZ_O, 56 IMAGE_SAMPLE_C_O,
        57 IMAGE_SAMPLE_C_CL_O, 58 IMAGE_SAMPLE_C_D_O, 59 IMAGE_SAMPLE_C_D_CL_O,
        60 IMAGE_SAMPLE_C_L_O, 61 IMAGE_SAMPLE_C_B_O, 62 IMAGE_SAMPLE_C_B_CL_O,
        63 IMAGE_SAMPLE_C_LZ_O, 64 IMAGE_GATHER4, 65 IMAGE_GATHER4_CL, 68 IMAGE_GATHER4_L,
        69 IMAGE_GATHER4_B, 70 IMAGE_GATHER4_B_CL, 71 IMAGE_GATHER4_LZ, 72 IMAGE_GATHER4_C,
        73 IMAGE_GATHER4_C_CL, 76 IMAGE_GATHER4_C_L, 77 IMAGE_GATHER4_C_B, 78 IMAGE_GATHER4_C_B_CL,
        79 IMAGE_GATHER4_C_LZ, 80 IMAGE_GATHER4_O, 81 IMAGE_GATHER4_CL_O, 84 IMAGE_GATHER4_L_O,
        85 IMAGE_GATHER4_B_O, 86 IMAGE_GATHER4_B_CL_O, 87 IMAGE_GATHER4_LZ_O, 88 IMAGE_GATHER4_C_O,
        89 IMAGE_GATHER4_C_CL_O, 92 IMAGE_GATHER4_C_L_O, 93 IMAGE_GATHER4_C_B_O,
        94 IMAGE_GATHER4_C_B_CL_O, 95 IMAGE_GATHER4_C_LZ_O, 96 IMAGE_GET_LOD, 104 IMAGE_SAMPLE_CD,
        105 IMAGE_SAMPLE_CD_CL, 106 IMAGE_SAMPLE_C_CD, 107 IMAGE_SAMPLE_C_CD_CL,
        108 IMAGE_SAMPLE_CD_O, 109 IMAGE_SAMPLE_CD_CL_O, 110 IMAGE_SAMPLE_C_CD_O,
        111 IMAGE_SAMPLE_C_CD_CL_O
    """,
    "EXP": """
        0 EXP
    """,
    "VOP3P": """
        0 V_PK_MAD_I16, 1 V_PK_MUL_LO_U16, 2 V_PK_ADD_I16, 3 V_PK_SUB_I16, 4 V_PK_LSHLREV_B16,
        5 V_PK_LSHRREV_B16, 6 V_PK_ASHRREV_I16, 7 V_PK_MAX_I16, 8 V_PK_MIN_I16, 9 V_PK_MAD_U16,
        10 V_PK_ADD_U16, 11 V_PK_SUB_U16, 12 V_PK_MAX_U16, 13 V_PK_MIN_U16, 14 V_PK_FMA_F16,
        15 V_PK_ADD_F16, 16 V_PK_MUL_F16, 17 V_PK_MIN_F16, 18 V_PK_MAX_F16, 32 V_MAD_MIX_F32,
        33 V_MAD_MIXLO_F16, 34 V_MAD_MIXHI_F16
    """,
}

# Rows of named instructions that stay empty, by table.
EMPTY = {
    "SOP2": {"S_CBRANCH_G_FORK"},
    "SOPK": {"S_CBRANCH_I_FORK", "S_GETREG_REGRD_B32"},
    "SOP1": {"S_CBRANCH_JOIN", "S_MOV_REGRD_B32"},
    "SOPC": {"S_SETVSKIP"},
    "SOPP": {"S_SETKILL"},
    "VOPC": {"V_CMP_LT_U16"},
    "VOP2": {"V_SUBREV_F16"},
    "VOP1": {"V_CLREXCP"},
    "VOP3": {"V_CMP_LT_U16", "V_CMP_EQ_U16", "V_CMP_LE_U16", "V_CMP_GT_U16", "V_CMP_NE_U16",
             "V_CMP_GE_U16", "V_CLREXCP"},
    "DS": {"DS_NOP", "DS_GWS_SEMA_RELEASE_ALL", "DS_GWS_INIT", "DS_GWS_SEMA_V", "DS_GWS_SEMA_BR",
           "DS_GWS_SEMA_P", "DS_GWS_BARRIER", "DS_CONDXCHG32_RTN_B128"},
    "MIMG": {"IMAGE_SAMPLE_CD_CL", "IMAGE_SAMPLE_C_CD", "IMAGE_SAMPLE_C_CD_CL",
             "IMAGE_SAMPLE_CD_O", "IMAGE_SAMPLE_CD_CL_O", "IMAGE_SAMPLE_C_CD_O",
             "IMAGE_SAMPLE_C_CD_CL_O"},
}

VECTOR_ALU = {"VOPC", "VOP2", "VOP1", "VOP3", "VOP3P"}
SCALAR_ALU = {"SOP2", "SOPK", "SOP1", "SOPC", "SOPP"}


def parse_names(text):
    names = {}
    for item in text.split(","):
        number, name = item.split()
        names[int(number)] = name
    return names


TABLE_NAMES = {enc: parse_names(text) for enc, text in NAMES.items()}


def row_name(enc, n):
    """The instruction a table row describes: VOP3 rows below 248, from 256 to 315 and from 384 to
    469 are the promoted VOPC, VOP2 and VOP1 instructions."""
    if enc == "VOP3":
        if n < 248:
            return TABLE_NAMES["VOPC"].get(n)
        if 256 <= n < 316:
            return TABLE_NAMES["VOP2"].get(n - 256)
        if 384 <= n < 470:
            return TABLE_NAMES["VOP1"].get(n - 384)
    return TABLE_NAMES[enc].get(n)


# Categories ------------------------------------------------------------------------------------

def category(enc, name):
    if enc in ("SOP2", "SOPC"):
        return "ScalarALU"
    if enc == "SOPK":
        if name in ("S_GETREG_B32", "S_SETREG_B32", "S_SETREG_IMM32_B32"):
            return "FlowControl"
        return "ScalarALU"
    if enc == "SOP1":
        if name in ("S_GETPC_B64", "S_SETPC_B64", "S_SWAPPC_B64"):
            return "FlowControl"
        if name in ("S_RFE_B64", "S_MOV_FED_B32"):
            return "Undefined"
        return "ScalarALU"
    if enc == "SOPP":
        if name in ("S_INCPERFLEVEL", "S_DECPERFLEVEL", "S_TTRACEDATA"):
            return "DebugProfile"
        if name == "S_SETHALT" or name.startswith("S_CBRANCH_CDBG"):
            return "Undefined"
        return "FlowControl"
    if enc in VECTOR_ALU:
        if name in ("V_MOV_FED_B32", "V_QSAD_U8", "V_MQSAD_U8"):
            return "Undefined"
        return "VectorALU"
    return {"SMRD": "ScalarMemory", "VINTRP": "VectorInterpolation", "DS": "DataShare",
            "MUBUF": "VectorMemory", "MTBUF": "VectorMemory", "MIMG": "VectorMemory",
            "EXP": "Export"}[enc]


# Operand counts --------------------------------------------------------------------------------

VOP3_FROM_VOP2_THREE_SOURCES = {"V_CNDMASK_B32", "V_MADMK_F32", "V_MADAK_F32", "V_ADD_I32",
                                "V_SUB_I32", "V_SUBREV_I32", "V_ADDC_U32", "V_SUBB_U32",
                                "V_SUBBREV_U32"}
VOP3_ONLY_TWO_SOURCES = {"V_LSHL_B64", "V_LSHR_B64", "V_ASHR_I64", "V_ADD_F64", "V_MUL_F64",
                         "V_MIN_F64", "V_MAX_F64", "V_LDEXP_F64", "V_MUL_LO_U32", "V_MUL_HI_U32",
                         "V_MUL_LO_I32", "V_MUL_HI_I32", "V_TRIG_PREOP_F64", "V_ADD_NC_U16",
                         "V_LSHRREV_B16", "V_ASHRREV_I16", "V_ADD_NC_I16", "V_SUB_NC_I16",
                         "V_SUB_CO_U32", "V_LSHLREV_B16"}
VOP3P_THREE_SOURCES = {"V_PK_MAD_I16", "V_PK_MAD_U16", "V_PK_FMA_F16", "V_MAD_MIX_F32",
                       "V_MAD_MIXLO_F16", "V_MAD_MIXHI_F16"}


def counts(enc, n, name):
    if enc in ("SOP2", "SOPC", "VOPC", "VOP2"):
        return 2, 1
    if enc in ("SOPK", "SOPP"):
        return 0, 1
    if enc == "SOP1":
        return (0 if name == "S_GETPC_B64" else 1), 1
    if enc == "VOP1":
        return (0 if name == "V_NOP" else 1), 1
    if enc == "VOP3":
        if n < 248:
            return 2, 1
        if 256 <= n < 316:
            return (3 if name in VOP3_FROM_VOP2_THREE_SOURCES else 2), 1
        if 384 <= n < 470:
            return 1, 1
        return (2 if name in VOP3_ONLY_TWO_SOURCES else 3), 1
    if enc == "VOP3P":
        return (3 if name in VOP3P_THREE_SOURCES else 2), 1
    if enc == "VINTRP":
        return 1, 1
    if enc == "SMRD":
        return (0 if name == "S_MEMTIME" else 1), 1
    if enc == "DS":
        return 3, 1
    return 4, 1  # MUBUF, MTBUF, MIMG, EXP


# Operand types ---------------------------------------------------------------------------------

SUFFIX_TYPES = {"B32": "U32", "U32": "U32", "I32": "S32", "B64": "U64", "U64": "U64",
                "I64": "S64", "B16": "U16", "U16": "U16", "I16": "S16", "F16": "F16",
                "F32": "F32", "F64": "F64", "U8": "U32"}
# Names whose first suffix is the destination's type and whose last is the source's.
CONVERSION_PREFIXES = ("V_CVT_", "V_FREXP_EXP_", "S_BCNT", "S_FF", "S_FLBIT")
# source, destination
ALU_TYPE_EXCEPTIONS = {
    "S_SEXT_I32_I16": ("S32", "S32"),
    "V_CVT_PKACCUM_U8_F32": ("F32", "U32"),
    "V_CVT_PKNORM_U16_F32": ("F32", "U32"),
    "V_CVT_PKRTZ_F16_F32": ("F32", "U32"),
    "V_CVT_PK_U8_F32": ("F32", "U32"),
    "V_CVT_PKNORM_I16_F32": ("F32", "S32"),
    "V_CVT_PK_U16_U32": ("U32", "U32"),
    "V_CVT_PK_I16_I32": ("S32", "S32"),
    "V_CVT_OFF_F32_I4": ("S32", "F32"),
    "V_CVT_F32_UBYTE0": ("U32", "F32"),
    "V_CVT_F32_UBYTE1": ("U32", "F32"),
    "V_CVT_F32_UBYTE2": ("U32", "F32"),
    "V_CVT_F32_UBYTE3": ("U32", "F32"),
    "V_SAD_U16": ("U32", "U32"),
    "V_MAD_U64_U32": ("U32", "U64"),
    "V_MAD_I64_I32": ("S32", "S64"),
    "V_PK_ASHRREV_I16": ("S16", "U16"),
    "V_MAD_MIXLO_F16": ("F32", "F32"),
    "V_MAD_MIXHI_F16": ("F32", "F32"),
}
DS_TYPE_EXCEPTIONS = {
    "DS_WRITE_B8": "U32", "DS_WRITE_B16": "U32", "DS_READ_U8": "U32", "DS_READ_U16": "U32",
    "DS_CONSUME": "U32", "DS_APPEND": "U32", "DS_ORDERED_COUNT": "U32",
    "DS_READ_I8": "S32", "DS_READ_I16": "S32",
    "DS_WRITE_B96": "U32", "DS_WRITE_B128": "U32", "DS_READ_B96": "U32", "DS_READ_B128": "U32",
}
FLOAT_ATOMICS = ("FCMPSWAP", "FMIN", "FMAX")


def suffix_types(name):
    return [SUFFIX_TYPES[t] for t in name.split("_") if t in SUFFIX_TYPES]


def alu_types(name):
    if name in ALU_TYPE_EXCEPTIONS:
        return ALU_TYPE_EXCEPTIONS[name]
    typed = suffix_types(name)
    if not typed:
        return "Any", "Any"  # V_NOP
    if name.startswith(CONVERSION_PREFIXES):
        return typed[-1], typed[0]
    return typed[-1], typed[-1]


def atomic_kind(name):
    return name.split("_ATOMIC_")[1].removesuffix("_X2")


def types(enc, name):
    if enc == "SOPP":
        return "Any", "Any"
    if enc in SCALAR_ALU or enc in VECTOR_ALU:
        return alu_types(name)
    if enc == "SMRD":
        if name == "S_MEMTIME":
            return "Any", "U64"
        if name == "S_DCACHE_INV":
            return "Any", "Any"
        return ("F32", "F32") if name.startswith("S_BUFFER_LOAD") else ("U32", "U32")
    if enc == "VINTRP":
        return "F32", "F32"
    if enc == "DS":
        t = DS_TYPE_EXCEPTIONS.get(name) or suffix_types(name)[-1]
        return t, t
    if enc in ("MUBUF", "MTBUF"):
        if "_ATOMIC_" not in name:
            return "U32", "F32"
        is_float = atomic_kind(name) in FLOAT_ATOMICS
        if name.endswith("_X2"):
            return ("F64", "F64") if is_float else ("U64", "U32")
        return ("F32", "F32") if is_float else ("U32", "U32")
    if enc == "MIMG":
        if name.startswith(("IMAGE_LOAD", "IMAGE_STORE")):
            return "U32", "F32"
        if name == "IMAGE_GET_RESINFO":
            return "U32", "U32"
        if name.startswith("IMAGE_ATOMIC_"):
            kind = atomic_kind(name)
            if kind in ("SMIN", "SMAX"):
                return "S32", "S32"
            return ("F32", "F32") if kind in FLOAT_ATOMICS else ("U32", "U32")
        if name.startswith("IMAGE_SAMPLE") or name == "IMAGE_GET_LOD":
            return "F32", "F32"
        if name.startswith("IMAGE_GATHER4"):
            return "U32", "F32"
    if enc == "EXP":
        return "F32", "Any"
    raise SystemExit(f"no type rule for {enc} {name}")


# Instruction classes: the first rule whose pattern matches the name (within the listed encodings,
# when given) sets the class. 50 and 53 are relied on by the fetch-shader parser.
CLASSES = [
    (68, {"VINTRP"}, r"V_INTERP_"),
    # scalar ALU and program flow
    (1, None, r"S_(ADD|SUB|ADDC|SUBB|ADDK|ABSDIFF|ABS)_[IU]32$"),
    (2, None, r"S_(MIN|MAX)_[IU]32$"),
    (3, None, r"S_MULK?_I32$"),
    (4, None, r"S_(CSELECT|CMOV|CMOVK)_"),
    (11, None, r"S_\w+_SAVEEXEC_B64$"),
    (5, None, r"S_(AND|OR|XOR|ANDN2|ORN2|NAND|NOR|XNOR|NOT)_B(32|64)$"),
    (6, None, r"S_(LSHL|LSHR|ASHR)_"),
    (7, None, r"S_(BFM|BFE)_"),
    (8, None, r"S_(MOV|MOVK|MOVRELS|MOVRELD|MOV_REGRD|MOV_FED)_"),
    (9, None, r"S_(WQM|BREV|BCNT[01]|FF[01]|FLBIT|SEXT|BITSET[01]|QUADMASK)_"),
    (10, None, r"S_(CMP|CMPK|BITCMP[01])_"),
    (12, None, r"S_(GETPC|SETPC|SWAPPC|RFE)_B64$"),
    (16, None, r"S_(INCPERFLEVEL|DECPERFLEVEL|TTRACEDATA|CBRANCH_CDBG\w*)$"),
    (13, None, r"S_(BRANCH|CBRANCH_\w+)$"),
    (14, None, r"S_(GETREG|SETREG)_"),
    (15, SCALAR_ALU, r"S_\w+$"),
    # vector ALU
    (31, None, r"V_CMPS?X?_CLASS_F(32|64)$"),
    (32, None, r"V_CMPS?X?_\w+_[IUF]16$"),
    (27, None, r"V_CMPS?X?_\w+_F32$"),
    (28, None, r"V_CMPS?X?_\w+_F64$"),
    (29, None, r"V_CMPS?X?_\w+_[IU]32$"),
    (30, None, r"V_CMPS?X?_\w+_[IU]64$"),
    (48, None, r"V_MAD_MIX"),
    (47, None, r"V_PK_"),
    (20, None, r"V_(NOP|MOV_B32|MOV_FED_B32|MOVREL\w+|CNDMASK_B32)$"),
    (21, None, r"V_(READLANE|WRITELANE|READFIRSTLANE|MBCNT_LO_U32|MBCNT_HI_U32)_B32$"),
    (44, None, r"V_CUBE"),
    (45, None, r"V_(DIV_SCALE|DIV_FMAS|DIV_FIXUP|TRIG_PREOP)_"),
    (46, None, r"V_(SAD|LERP|MSAD|QSAD|MQSAD)_"),
    (38, None, r"V_CVT_PK"),
    (37, None, r"V_CVT_"),
    (41, None, r"V_(LSHL_B64|LSHR_B64|ASHR_I64|MAD_U64_U32|MAD_I64_I32)$"),
    (43, None, r"V_\w+_[IUB]16$"),
    (42, None, r"V_\w+_F16$"),
    (40, None, r"V_(RCP|RSQ|SQRT|TRUNC|CEIL|RNDNE|FLOOR|FRACT|FREXP)\w*_F64$"),
    (39, None, r"V_\w+_F64$"),
    (24, None, r"V_(EXP|LOG|RCP|RSQ|SQRT|SIN|COS)\w*_F32$"),
    (25, None, r"V_(FRACT|TRUNC|CEIL|RNDNE|FLOOR|FREXP_MANT|FREXP_EXP_I32)_F32$"),
    (23, None, r"V_(MIN|MAX|MIN3|MAX3|MED3)(_LEGACY)?_F32$"),
    (22, None, r"V_\w+_F32$"),
    (33, None, r"V_(MIN|MAX|MIN3|MAX3|MED3)_[IU]32$"),
    (34, None, r"V_(AND|OR|XOR|NOT|AND_OR|OR3|LSHL_OR)_B32$"),
    (35, None, r"V_(LSHR|LSHRREV|ASHR|ASHRREV|LSHL|LSHLREV)_[BI]32$"),
    (36, None, r"V_(BFM|BFE|BFI|ALIGNBIT|ALIGNBYTE|BCNT|BFREV|FFBH|FFBL)_"),
    (26, None, r"V_\w+_[IU]32(_[IU]24)?$"),
    (49, VECTOR_ALU, r"V_\w+$"),
    # memory and export
    (50, {"SMRD"}, r"S_(BUFFER_)?LOAD_DWORD"),
    (51, {"SMRD"}, r"S_(MEMTIME|DCACHE_INV)$"),
    (53, {"MUBUF", "MTBUF"}, r"T?BUFFER_(LOAD|STORE)_FORMAT_"),
    (52, {"MUBUF"}, r"BUFFER_(LOAD|STORE)_"),
    (54, {"MUBUF"}, r"BUFFER_ATOMIC_"),
    (55, {"MUBUF"}, r"BUFFER_WBINVL1"),
    (56, {"MIMG"}, r"IMAGE_SAMPLE"),
    (57, {"MIMG"}, r"IMAGE_GATHER4"),
    (58, {"MIMG"}, r"IMAGE_(LOAD|STORE)"),
    (59, {"MIMG"}, r"IMAGE_ATOMIC_"),
    (60, {"MIMG"}, r"IMAGE_GET_(RESINFO|LOD)$"),
    (65, {"DS"}, r"DS_\w+_SRC2_"),
    (61, {"DS"}, r"DS_READ"),
    (62, {"DS"}, r"DS_WRITE"),
    (64, {"DS"}, r"DS_\w+_RTN_"),
    (66, {"DS"}, r"DS_(SWIZZLE_B32|CONSUME|APPEND|ORDERED_COUNT)$"),
    (67, {"DS"}, r"DS_(NOP|GWS_\w+)$"),
    (63, {"DS"}, r"DS_"),
    (78, {"EXP"}, r"EXP$"),
]


def inst_class(enc, name):
    for number, encodings, pattern in CLASSES:
        if (encodings is None or enc in encodings) and re.match(pattern, name):
            return number
    raise SystemExit(f"no class rule for {enc} {name}")


# Image opcode modifiers ------------------------------------------------------------------------

MIMG_SUFFIX_MODIFIERS = {"L": 1, "B": 2, "CL": 4, "D": 8, "CD": 16, "LZ": 32, "C": 64, "O": 128}


def mimg_modifiers(name):
    for prefix in ("IMAGE_SAMPLE", "IMAGE_GATHER4"):
        if name == prefix or name.startswith(prefix + "_"):
            bits = 0
            for suffix in name[len(prefix):].split("_")[1:]:
                bits |= MIMG_SUFFIX_MODIFIERS[suffix]
            return bits
    return 0


# Output ----------------------------------------------------------------------------------------

HEADER = "// Generated by format_tables.py from the instruction names and row rules: do not edit.\n"


def table_rows(enc, rows):
    out = []
    for n in range(rows):
        name = row_name(enc, n)
        if name is None:
            out.append(("{}", f"{n}"))
            continue
        cls = inst_class(enc, name)
        cat = category(enc, name)
        src_count, dst_count = counts(enc, n, name)
        if name in EMPTY.get(enc, ()):
            src_type = dst_type = "None"
        else:
            src_type, dst_type = types(enc, name)
        row = (f"{{{cls}, InstCategory::{cat}, {src_count}, {dst_count}, "
               f"OperandType::{src_type}, OperandType::{dst_type}}}")
        out.append((row, f"{n} {name}" + (" (empty)" if src_type == "None" else "")))
    return out


def render_tables():
    text = [HEADER]
    for enc, _, rows in ENCODINGS:
        text.append(f"\nconstexpr std::array<InstFormat, {rows}> InstructionFormat{enc}{{{{\n")
        for row, comment in table_rows(enc, rows):
            text.append(f"    {row}, // {comment}\n")
        text.append("}};\n")
    text.append("\n// MimgModifier bits of each image opcode.\n")
    text.append(f"constexpr std::array<u32, 112> MimgModifiersByOpcode{{{{\n")
    for n in range(112):
        name = TABLE_NAMES["MIMG"].get(n)
        bits = mimg_modifiers(name) if name else 0
        text.append(f"    {bits:#04x}, // {n} {name or ''}".rstrip() + "\n")
    text.append("}};\n")
    return "".join(text)


def render_opcodes():
    text = [HEADER, "// OPCODE(name, flat number)\n"]
    count = 0
    for enc, base, _ in ENCODINGS:
        for n, name in sorted(TABLE_NAMES[enc].items()):
            text.append(f"OPCODE({name}, {base + n})\n")
            count += 1
    assert count == 906, count
    return "".join(text)


def check_names():
    for enc, base, rows in ENCODINGS:
        for n in TABLE_NAMES[enc]:
            index_limit = 1024 if enc == "VOP3" else rows + (1 if enc == "VOP2" else 0)
            assert n < index_limit, (enc, n)
            assert base + n <= LAST_FLAT, (enc, n)
        for name in EMPTY.get(enc, ()):
            assert name in {row_name(enc, n) for n in range(rows + 1)}, (enc, name)


def main():
    check_names()
    here = os.path.dirname(os.path.abspath(__file__))
    outputs = {"opcodes.inc": render_opcodes(), "format_tables.inc": render_tables()}
    stale = []
    for file_name, text in outputs.items():
        path = os.path.join(here, file_name)
        current = open(path).read() if os.path.exists(path) else None
        if current == text:
            continue
        if "--check" in sys.argv:
            stale.append(file_name)
        else:
            with open(path, "w") as f:
                f.write(text)
    if stale:
        print("out of date (run format_tables.py): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
