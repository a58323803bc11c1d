-- The rule for the text of serials, serial prefixes, order numbers and customers, in the server:
-- the same check as the program's (production::checkText in src/production/fieldtext.cpp), with
-- the same Chinese message for the same text, for the write functions to call and for whoever
-- writes with psql. One table of cases (tests/support/textcases.h) tests both.
--   ledger_text_problem(label, text)  NULL when the text may be stored, else the message
--   ledger_check_text(label, text)    raises that message with SQLSTATE LY005
-- The label names the field in the message ("序列号", "生产单号", "客户"). A ledger's database is
-- in UTF8, so that one character of a TEXT is one code point.

-- Written by scripts/report-characters from DejaVu Sans, Noto Sans CJK SC and Unicode data;
-- do not edit. The code points the production report prints as themselves, the same table as the
-- program's (src/production/reportcharacters.cpp).
CREATE FUNCTION ledger_report_characters() RETURNS int4multirange
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT '{[32,127),[161,173),[174,751),[755,756),[759,760),[768,832),[834,835),[837,847),
[849,852),[855,857),[858,859),[860,867),[880,884),[885,888),[890,894),[895,896),
[900,903),[904,907),[908,909),[910,930),[931,1318),[1329,1367),[1369,1376),[1377,1416),
[1417,1419),[3647,3648),[3713,3715),[3716,3717),[3719,3721),[3722,3723),[3725,3726),[3732,3736),
[3737,3744),[3745,3748),[3749,3750),[3751,3752),[3754,3756),[3757,3763),[3764,3770),[3771,3774),
[3776,3781),[3782,3783),[3784,3790),[3792,3802),[3804,3806),[4256,4294),[4304,4349),[4352,4447),
[4449,4608),[5121,5128),[5129,5148),[5149,5174),[5175,5195),[5196,5203),[5204,5310),[5312,5355),
[5356,5384),[5392,5439),[5440,5457),[5458,5483),[5492,5510),[5514,5527),[5536,5552),[5598,5599),
[5601,5602),[5702,5704),[5742,5751),[5761,5789),[7424,7445),[7446,7460),[7462,7471),[7472,7516),
[7517,7531),[7543,7545),[7547,7548),[7549,7550),[7557,7558),[7579,7616),[7620,7626),[7680,7932),
[7936,7958),[7960,7966),[7968,8006),[8008,8014),[8016,8024),[8025,8026),[8027,8028),[8029,8030),
[8031,8049),[8050,8051),[8052,8053),[8054,8055),[8056,8057),[8058,8059),[8060,8061),[8064,8117),
[8118,8123),[8124,8126),[8127,8133),[8134,8137),[8138,8139),[8140,8147),[8150,8155),[8157,8163),
[8164,8171),[8172,8174),[8178,8181),[8182,8185),[8186,8187),[8188,8189),[8190,8191),[8208,8232),
[8240,8287),[8304,8306),[8308,8335),[8336,8349),[8352,8374),[8376,8379),[8381,8382),[8400,8402),
[8406,8408),[8411,8415),[8417,8418),[8448,8486),[8487,8490),[8492,8522),[8523,8524),[8526,8527),
[8528,8582),[8585,8586),[8592,8979),[8984,8986),[8988,8994),[8996,9001),[9003,9005),[9075,9078),
[9082,9083),[9085,9086),[9095,9096),[9108,9109),[9115,9135),[9136,9138),[9150,9165),[9166,9168),
[9178,9180),[9187,9188),[9189,9190),[9192,9193),[9250,9252),[9312,9885),[9886,9913),[9917,9919),
[9920,9924),[9954,9955),[9985,9989),[9990,9994),[9996,10024),[10025,10060),[10061,10062),[10063,10067),
[10070,10071),[10072,10079),[10081,10133),[10136,10160),[10161,10175),[10181,10183),[10208,10209),[10214,10220),
[10224,10496),[10502,10504),[10506,10508),[10548,10550),[10560,10562),[10627,10629),[10687,10688),[10702,10710),
[10731,10732),[10746,10748),[10752,10755),[10764,10781),[10799,10800),[10858,10860),[10877,10913),[10926,10939),
[11001,11003),[11008,11035),[11039,11045),[11091,11093),[11360,11384),[11385,11392),[11520,11558),[11568,11622),
[11631,11632),[11800,11801),[11807,11808),[11810,11814),[11822,11823),[11834,11836),[11904,11906),[11908,11909),
[11910,11911),[11912,11913),[11914,11915),[11916,11917),[11918,11919),[11921,11922),[11927,11928),[11932,11934),
[11938,11939),[11941,11942),[11943,11944),[11946,11949),[11956,11961),[11963,11965),[11967,11970),[11971,11973),
[11981,11984),[11991,11992),[12013,12014),[12089,12090),[12158,12159),[12179,12180),[12219,12220),[12240,12241),
[12244,12245),[12272,12284),[12289,12296),[12298,12352),[12353,12439),[12441,12539),[12540,12544),[12549,12592),
[12593,12644),[12645,12687),[12688,12732),[12736,12772),[12784,12831),[12832,13100),[13101,14771),[14772,17307),
[17308,17440),[17441,19894),[19904,22783),[22784,24144),[24145,26358),[26359,27113),[27114,33014),[33015,40944),
[42192,42240),[42564,42568),[42572,42574),[42576,42578),[42580,42584),[42594,42607),[42634,42638),[42644,42646),
[42648,42650),[42760,42775),[42779,42784),[42786,42796),[42800,42818),[42822,42828),[42830,42836),[42838,42840),
[42852,42856),[42880,42884),[42889,42895),[42896,42898),[42912,42923),[43000,43008),[43360,43389),[44032,55204),
[55216,55239),[55243,55292),[64014,64016),[64017,64018),[64019,64021),[64031,64032),[64033,64034),[64035,64037),
[64039,64042),[64256,64263),[64275,64280),[65040,65050),[65056,65060),[65072,65107),[65108,65127),[65128,65132),
[65281,65295),[65296,65344),[65345,65374),[65375,65440),[65504,65511),[65512,65519),[132648,132649),[149737,149738),
[154327,154328),[158033,158034),[161970,161971),[163767,163768),[167439,167440),[169599,169600),[170000,170001),[185668,185669)}'::int4multirange
$$;
-- End of what scripts/report-characters writes.

-- Checked in this order, as the program does: invisible characters anywhere, a blank at either
-- end, then characters the report cannot print.
CREATE FUNCTION ledger_text_problem(p_label TEXT, p_text TEXT) RETURNS TEXT
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
    -- What QChar::isSpace() calls a blank: TAB, LF, VT, FF, CR, NEL and Unicode's separators
    -- (U+0020, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
    c_blanks CONSTANT INTEGER[] := ARRAY[9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194,
        8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288];
    v_codes INTEGER[];
    v_code INTEGER;
    v_hex TEXT;
    v_where TEXT;
    v_printed BOOLEAN := TRUE;
    v_name TEXT;
BEGIN
    v_codes := ARRAY(SELECT ascii(c) FROM unnest(string_to_array(p_text, NULL))
        WITH ORDINALITY AS t(c, n) ORDER BY n);
    -- Controls (U+0000–U+001F, U+007F–U+009F), zero-width and direction characters, the soft
    -- hyphen, the line and paragraph separators, and the tag characters (U+E0000–U+E007F).
    FOREACH v_code IN ARRAY v_codes LOOP
        v_hex := upper(lpad(to_hex(v_code), greatest(4, length(to_hex(v_code))), '0'));
        IF v_code < 32 OR v_code BETWEEN 127 AND 159 OR v_code BETWEEN 917504 AND 917631
            OR v_hex IN ('00AD', '200B', '200C', '200D', '200E', '200F', '2028', '2029', '202A',
                '202B', '202C', '202D', '202E', '2060', '2066', '2067', '2068', '2069', 'FEFF') THEN
            v_where := '含有';
            EXIT;
        END IF;
    END LOOP;
    IF v_where IS NULL AND v_codes[1] = ANY (c_blanks) THEN
        v_where := '开头有';
        v_code := v_codes[1];
    ELSIF v_where IS NULL AND v_codes[cardinality(v_codes)] = ANY (c_blanks) THEN
        v_where := '末尾有';
        v_code := v_codes[cardinality(v_codes)];
    END IF;
    IF v_where IS NULL THEN
        FOREACH v_code IN ARRAY v_codes LOOP
            IF NOT v_code <@ ledger_report_characters() THEN
                v_where := '含有';
                v_printed := FALSE;
                EXIT;
            END IF;
        END LOOP;
    END IF;
    IF v_where IS NULL THEN
        RETURN NULL;
    END IF;

    v_hex := upper(lpad(to_hex(v_code), greatest(4, length(to_hex(v_code))), '0'));
    v_name := CASE
        WHEN v_code BETWEEN 917504 AND 917631 THEN '标签字符'
        ELSE CASE v_hex
            WHEN '0000' THEN '空字符'
            WHEN '0009' THEN '制表符'
            WHEN '000A' THEN '换行符'
            WHEN '000D' THEN '回车符'
            WHEN '001B' THEN '退出符（ESC）'
            WHEN '0020' THEN '空格'
            WHEN '00A0' THEN '不换行空格'
            WHEN '00AD' THEN '软连字符'
            WHEN '3000' THEN '全角空格'
            WHEN '200B' THEN '零宽空格'
            WHEN '200C' THEN '零宽不连字'
            WHEN '200D' THEN '零宽连字'
            WHEN '2060' THEN '零宽不换行符'
            WHEN 'FEFF' THEN '零宽不换行空格（BOM）'
            WHEN '2028' THEN '行分隔符'
            WHEN '2029' THEN '段分隔符'
            WHEN '200E' THEN '从左到右标记'
            WHEN '200F' THEN '从右到左标记'
            WHEN '202A' THEN '从左到右嵌入符'
            WHEN '202B' THEN '从右到左嵌入符'
            WHEN '202C' THEN '方向嵌入结束符'
            WHEN '202D' THEN '从左到右覆盖符'
            WHEN '202E' THEN '从右到左覆盖符'
            WHEN '2066' THEN '从左到右隔离符'
            WHEN '2067' THEN '从右到左隔离符'
            WHEN '2068' THEN '首强字符隔离符'
            WHEN '2069' THEN '方向隔离结束符'
            ELSE CASE
                WHEN v_code = ANY (c_blanks) THEN '空白字符'
                WHEN v_printed THEN '控制字符'
                ELSE '字符' END
            END
        END;
    IF NOT v_printed THEN
        RETURN format('%s含有生产报告无法打印的%s（U+%s），请删去或换成其他字符。', p_label,
            v_name, v_hex);
    END IF;
    RETURN format('%s%s%s（U+%s），请删去。', p_label, v_where, v_name, v_hex);
END;
$$;

CREATE FUNCTION ledger_check_text(p_label TEXT, p_text TEXT) RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    v_problem TEXT := ledger_text_problem(p_label, p_text);
BEGIN
    IF v_problem IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = v_problem;
    END IF;
END;
$$;

-- Owned by the schema owner and fixed to this schema, as the write functions of step 4; only
-- operators may call them.
DO $$
DECLARE
    f REGPROCEDURE;
BEGIN
    FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace
            AND p.proname IN ('ledger_report_characters', 'ledger_text_problem',
                'ledger_check_text') LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f, current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') THEN
            EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO lanyao_operator', f);
        END IF;
    END LOOP;
END;
$$;
