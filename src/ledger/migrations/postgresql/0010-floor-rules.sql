-- Rules that keep every desk going and every record true (docs/ledger.md, "Who may make which
-- move"): every text the functions store goes through the one text rule, now with a length
-- limit, Unicode NFC and the combining marks (production::checkText's ledger::checkText, the
-- same messages); a production write must carry exactly the licence its order gives that serial;
-- a write whose writer ended is settled only by a read-back of the key, which the server compares
-- with what was written itself.

-- The combining marks among ledger_report_characters() (Unicode's general category M), as
-- QChar::isMark() knows them.
CREATE FUNCTION ledger_combining_marks() RETURNS int4multirange
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT '{[768,832),[834,835),[837,847),[849,852),[855,857),[858,859),[860,867),[1155,1162),[3761,3762),[3764,3770),[3771,3773),[3784,3790),[7620,7626),[8400,8402),[8406,8408),[8411,8415),[8417,8418),[12330,12336),[12441,12443),[65056,65060)}'::int4multirange
$$;

-- The character rule of step 5 stays as it is under its own name; the text rule puts the length
-- before it and the marks and NFC after it, in the program's order.
ALTER FUNCTION ledger_text_problem(TEXT, TEXT) RENAME TO ledger_character_problem;

CREATE FUNCTION ledger_text_problem(p_label TEXT, p_text TEXT) RETURNS TEXT
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
    c_limit CONSTANT INTEGER := 2048;
    c_marks CONSTANT INTEGER := 3;
    v_problem TEXT;
    v_code INTEGER;
    v_stacked INTEGER := 0;
    v_first BOOLEAN := TRUE;
BEGIN
    IF octet_length(p_text) > c_limit THEN
        RETURN format('%s太长（%s 个字节），最多 %s 个字节，请缩短。', p_label,
            octet_length(p_text), c_limit);
    END IF;
    v_problem := ledger_character_problem(p_label, p_text);
    IF v_problem IS NOT NULL THEN
        RETURN v_problem;
    END IF;
    FOR v_code IN SELECT ascii(c) FROM unnest(string_to_array(p_text, NULL))
            WITH ORDINALITY AS t(c, n) ORDER BY n LOOP
        IF v_code <@ ledger_combining_marks() THEN
            IF v_first THEN
                RETURN format('%s开头是附加符号（U+%s），它前面没有可以附加的字符，请删去。',
                    p_label, upper(lpad(to_hex(v_code), 4, '0')));
            END IF;
            v_stacked := v_stacked + 1;
            IF v_stacked > c_marks THEN
                RETURN format('%s中一个字符上叠加了 %s 个以上的附加符号（第 %s 个是 U+%s），请删去多余的。',
                    p_label, c_marks, c_marks + 1, upper(lpad(to_hex(v_code), 4, '0')));
            END IF;
        ELSE
            v_stacked := 0;
        END IF;
        v_first := FALSE;
    END LOOP;
    IF NOT p_text IS NFC NORMALIZED THEN
        RETURN format('%s不是 Unicode 标准组合形式（NFC）：字母和它的附加符号应合成一个字符，请重新输入。',
            p_label);
    END IF;
    -- A mark NFC leaves alone has no composed character: the PDF gives it back beside its
    -- letter, not on it.
    FOR v_code IN SELECT ascii(c) FROM unnest(string_to_array(p_text, NULL))
            WITH ORDINALITY AS t(c, n) ORDER BY n LOOP
        IF v_code <@ ledger_combining_marks() THEN
            RETURN format('%s含有单独的附加符号（U+%s），生产报告无法把它印在原位，请换成合成好的字符或删去。',
                p_label, upper(lpad(to_hex(v_code), 4, '0')));
        END IF;
    END LOOP;
    RETURN NULL;
END;
$$;

-- The differences between what a write put and what its key reads back, in the words and the
-- order of the program's ledger::differences(): one line a property the write put.
CREATE FUNCTION ledger_read_back_differences(p_written TEXT, p_read_back TEXT) RETURNS TEXT
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    v_written JSONB := p_written::jsonb;
    v_read JSONB := p_read_back::jsonb;
    v_name TEXT;
    v_lines TEXT[] := ARRAY[]::TEXT[];
BEGIN
    FOREACH v_name IN ARRAY ARRAY['SerNo', 'NetUserCount', 'NetUserCount_Server',
            'NetUserCount_Pos', 'Version', 'RegisterTimeLimit', 'IsRegister', 'IsRemote',
            'IsPrintBar', 'IsTillraDataTrans', 'VerMobile'] LOOP
        CONTINUE WHEN v_written -> v_name IS NULL;
        IF (v_read -> v_name) IS DISTINCT FROM (v_written -> v_name) THEN
            v_lines := v_lines || format('%s：台账 %s，加密狗 %s', v_name,
                ledger_value_text(v_written -> v_name), ledger_value_text(v_read -> v_name));
        END IF;
    END LOOP;
    RETURN array_to_string(v_lines, E'\n');
END;
$$;

-- A property's value as the program shows it (ledger::valueText): text as it is, a number in
-- decimal, a flag as 1 or 0; nothing for a property the key did not give.
CREATE FUNCTION ledger_value_text(p_value JSONB) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$
SELECT CASE jsonb_typeof(p_value)
    WHEN 'string' THEN p_value #>> '{}'
    WHEN 'boolean' THEN CASE WHEN p_value::TEXT = 'true' THEN '1' ELSE '0' END
    WHEN 'number' THEN p_value::TEXT
    ELSE '' END
$$;

-- A new entry "writing", before WriteKey; returns its id. As in step 6, and: the serial is held
-- to the text rule whatever window writes it, and a production write carries exactly the
-- licence its order gives that serial (the order's terms, or its imported record).
CREATE OR REPLACE FUNCTION ledger_begin_write(p_station TEXT, p_source TEXT, p_order_ref TEXT,
    p_process_id BIGINT, p_serial TEXT, p_properties TEXT) RETURNS BIGINT
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    v_serial TEXT;
    v_id BIGINT;
    k RECORD;
BEGIN
    v_serial := ledger_check_properties(p_properties);
    IF p_serial IS DISTINCT FROM v_serial THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('序列号“%s”与写入的 SerNo“%s”不同', p_serial, v_serial);
    END IF;
    PERFORM ledger_check_text('序列号', p_serial);
    IF p_station IS NULL OR p_station = '' OR char_length(p_station) > 255 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '工作站名称是空的或太长';
    END IF;
    PERFORM ledger_check_text('工作站', p_station);
    IF p_source IS NULL OR p_source !~ '^[A-Za-z][A-Za-z0-9_-]{0,31}$' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('写入来源“%s”不是程序的窗口或工具名', p_source);
    END IF;
    IF p_order_ref IS NULL OR char_length(p_order_ref) > 255
        OR (p_source <> 'production' AND p_order_ref <> '') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = '只有批量写狗的记录才有生产单号';
    END IF;
    IF p_process_id IS NULL OR p_process_id < 0 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '进程号不对';
    END IF;
    IF p_source = 'production' THEN
        SELECT ok.id, ok.state, ok.operator, ok.entry_id INTO k FROM order_keys ok
            JOIN orders o ON o.id = ok.order_id
            WHERE o.number = p_order_ref AND ok.serial = p_serial FOR UPDATE OF ok;
        IF NOT FOUND OR k.state <> 'claimed' OR k.entry_id IS NOT NULL THEN
            RAISE EXCEPTION USING ERRCODE = 'LY001',
                MESSAGE = format('生产单 %s 中没有正等着写入的序列号 %s', p_order_ref, p_serial);
        END IF;
        IF k.operator <> session_user THEN
            RAISE EXCEPTION USING ERRCODE = 'LY002',
                MESSAGE = format('序列号 %s 是 %s 取的，%s 不能写它', p_serial, k.operator,
                    session_user);
        END IF;
        -- production_key_terms() is production's (its step 7).
        IF p_properties::jsonb IS DISTINCT FROM production_key_terms(k.id) THEN
            RAISE EXCEPTION USING ERRCODE = 'LY005',
                MESSAGE = format('写入序列号 %s 的授权与生产单 %s 给它定的不同，批量写狗只能写生产单的授权',
                    p_serial, p_order_ref);
        END IF;
    END IF;
    INSERT INTO entries (written_at, serial, properties, station, operator, source, order_ref,
            process_id, outcome)
        VALUES (ledger_now(), p_serial, p_properties, p_station, session_user, p_source,
            p_order_ref, p_process_id, 'writing')
        RETURNING id INTO v_id;
    IF p_source = 'production' THEN
        UPDATE order_keys SET entry_id = v_id WHERE id = k.id;
    END IF;
    RETURN v_id;
END;
$$;

-- The writer records its write's outcome (step 4), the error's description held to the text
-- rule.
CREATE OR REPLACE FUNCTION ledger_finish_write(p_id BIGINT, p_outcome TEXT,
    p_error_number INTEGER, p_error_description TEXT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    e entries%ROWTYPE;
BEGIN
    IF p_outcome IS NULL OR p_outcome NOT IN ('succeeded', 'failed', 'unknown') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('写入的结果不能是“%s”', p_outcome);
    END IF;
    IF p_outcome = 'failed' THEN
        PERFORM ledger_check_text('错误说明', COALESCE(p_error_description, ''));
    END IF;
    SELECT * INTO e FROM entries WHERE id = p_id FOR UPDATE;
    IF NOT FOUND OR e.outcome <> 'writing' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('台账中找不到仍在“写入中”的第 %s 条记录', p_id);
    END IF;
    IF e.operator <> session_user THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('第 %s 条记录是 %s 写的，%s 不能记下它的结果', p_id, e.operator,
                session_user);
    END IF;
    UPDATE entries SET outcome = p_outcome,
            error_number = CASE WHEN p_outcome = 'failed' THEN p_error_number END,
            error_description = CASE WHEN p_outcome = 'failed'
                THEN COALESCE(p_error_description, '') ELSE '' END,
            finished_at = ledger_now()
        WHERE id = p_id;
END;
$$;

-- A check after reading the key back, by the read-back itself: the server compares it with what
-- was written; nothing differs → succeeded, otherwise failed with the differences. An unknown
-- write by any login (stamped as the settler), a write still "writing" by its writer only.
-- Without a read-back nothing is settled: the write stays unknown.
DROP FUNCTION ledger_resolve(BIGINT, TEXT, TEXT);
CREATE FUNCTION ledger_resolve(p_id BIGINT, p_read_back TEXT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    e entries%ROWTYPE;
    v_differences TEXT;
BEGIN
    IF p_read_back IS NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('第 %s 条记录要用读回的加密狗来核对，没有读回就不能核对', p_id);
    END IF;
    PERFORM ledger_check_properties(p_read_back);
    SELECT * INTO e FROM entries WHERE id = p_id FOR UPDATE;
    IF NOT FOUND OR e.outcome NOT IN ('unknown', 'writing') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('台账中第 %s 条记录的结果已经确定，不能再改', p_id);
    END IF;
    IF e.outcome = 'writing' AND e.operator <> session_user THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('第 %s 条记录是 %s 正在写的，%s 不能核对它', p_id, e.operator,
                session_user);
    END IF;
    v_differences := ledger_read_back_differences(e.properties, p_read_back);
    -- The description is the one the SQLite writer stores.
    UPDATE entries SET outcome = CASE WHEN v_differences = '' THEN 'succeeded' ELSE 'failed' END,
            error_description = CASE WHEN v_differences = '' THEN ''
                ELSE '核对时加密狗与台账记录不符' END,
            differences = v_differences, finished_at = ledger_now(),
            settled_by = session_user, settled_at = ledger_now()
        WHERE id = p_id;
END;
$$;

-- A read-back of a written key (step 6), its differences held to the text rule.
CREATE OR REPLACE FUNCTION ledger_verify(p_id BIGINT, p_outcome TEXT, p_differences TEXT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    e entries%ROWTYPE;
BEGIN
    IF p_outcome IS NULL OR p_outcome NOT IN ('verified', 'verification_failed') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('校验的结果不能是“%s”', p_outcome);
    END IF;
    PERFORM ledger_check_text('差异', COALESCE(p_differences, ''));
    SELECT * INTO e FROM entries WHERE id = p_id FOR UPDATE;
    IF NOT FOUND OR e.outcome NOT IN ('writing', 'succeeded') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('台账中找不到已“成功”的第 %s 条记录，无法记下校验结果', p_id);
    END IF;
    IF e.operator <> session_user
        AND (e.outcome = 'writing' OR e.settled_by IS DISTINCT FROM session_user) THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('第 %s 条记录是 %s 写的，%s 不能记下它的结果', p_id, e.operator,
                session_user);
    END IF;
    UPDATE entries SET outcome = p_outcome, differences = COALESCE(p_differences, ''),
            finished_at = ledger_now()
        WHERE id = p_id;
END;
$$;
