-- The entries' moves, each allowed only to the login docs/ledger.md names for it ("Who may make
-- which move"); the program makes the same checks itself on SQLite, and one contract test holds
-- the two to the same table. New here: an entry settled by a read-back names who settled it and
-- when, beside its writer; a production write may be begun only for a serial the caller holds
-- claimed, and becomes that key's own write; a writer's entry may be marked abandoned by another
-- login only after ledger_abandon_after(); the properties, station and source are checked.
ALTER TABLE entries ADD COLUMN settled_by TEXT;
ALTER TABLE entries ADD COLUMN settled_at TEXT;

-- How long an entry may stay "writing" before any login may mark it abandoned. A write takes
-- seconds; a desk that lost the ledger in between settles its outcome within minutes of return.
CREATE FUNCTION ledger_abandon_after() RETURNS INTERVAL LANGUAGE sql IMMUTABLE AS $$
    SELECT INTERVAL '10 minutes'
$$;

-- The properties text of one record: only the record's own names, each of its type, and no
-- larger than a record can be.
CREATE FUNCTION ledger_check_properties(p_properties TEXT) RETURNS TEXT
LANGUAGE plpgsql AS $$
DECLARE
    v_json JSONB;
    v_key TEXT;
    v_value JSONB;
    v_fits BOOLEAN;
BEGIN
    IF p_properties IS NULL OR octet_length(p_properties) > 2048 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = '写入的内容超出了一条加密狗记录的大小';
    END IF;
    BEGIN
        v_json := p_properties::jsonb;
    EXCEPTION WHEN invalid_text_representation THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '写入的内容不是有效的 JSON';
    END;
    IF jsonb_typeof(v_json) <> 'object' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '写入的内容不是一条加密狗记录';
    END IF;
    FOR v_key, v_value IN SELECT * FROM jsonb_each(v_json) LOOP
        v_fits := CASE
            WHEN v_key = 'SerNo' THEN jsonb_typeof(v_value) = 'string'
            WHEN v_key IN ('NetUserCount', 'NetUserCount_Server', 'NetUserCount_Pos', 'Version',
                'RegisterTimeLimit', 'IsRegister') THEN CASE WHEN jsonb_typeof(v_value) = 'number'
                THEN v_value::numeric = trunc(v_value::numeric)
                    AND v_value::numeric BETWEEN -32768 AND 32767
                ELSE FALSE END
            WHEN v_key IN ('IsRemote', 'IsPrintBar', 'IsTillraDataTrans', 'VerMobile') THEN jsonb_typeof(v_value) = 'boolean'
            ELSE FALSE END;
        IF NOT v_fits THEN
            RAISE EXCEPTION USING ERRCODE = 'LY005',
                MESSAGE = format('写入的内容中“%s”不是加密狗记录的属性，或者它的值不对', v_key);
        END IF;
    END LOOP;
    RETURN COALESCE(v_json ->> 'SerNo', '');
END;
$$;

-- A new entry "writing", before WriteKey; returns its id. The serial must be the SerNo written.
-- A production write must be the write of a key the caller holds claimed in that order, not yet
-- begun: the key is linked to it here, so that the key is settled by its own write only.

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

-- The sweep and the stale write: an entry "writing" becomes unknown, by its writer's login (a
-- station marks the entries of its processes that are gone), or by any login once the server's
-- clock says it has been writing longer than ledger_abandon_after(); that login is stamped.

CREATE OR REPLACE FUNCTION ledger_mark_abandoned(p_id BIGINT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    e entries%ROWTYPE;
BEGIN
    SELECT * INTO e FROM entries WHERE id = p_id FOR UPDATE;
    IF NOT FOUND OR e.outcome <> 'writing' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('台账中找不到仍在“写入中”的第 %s 条记录', p_id);
    END IF;
    IF e.operator <> session_user
        AND e.written_at::timestamp > (clock_timestamp() AT TIME ZONE 'UTC') - ledger_abandon_after()
    THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('第 %s 条记录是 %s 正在写的，%s 要等它写入中超过 %s 分钟才能把它定为结果未知',
                p_id, e.operator, session_user,
                extract(epoch FROM ledger_abandon_after())::INTEGER / 60);
    END IF;
    UPDATE entries SET outcome = 'unknown', finished_at = ledger_now(),
            settled_by = CASE WHEN e.operator <> session_user THEN session_user END,
            settled_at = CASE WHEN e.operator <> session_user THEN ledger_now() END
        WHERE id = p_id;
END;
$$;

-- A check after reading the key back: unknown → succeeded or failed by any login, stamped as the
-- settler; writing → the same by its writer only.

CREATE OR REPLACE FUNCTION ledger_resolve(p_id BIGINT, p_outcome TEXT, p_differences TEXT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    e entries%ROWTYPE;
BEGIN
    IF p_outcome IS NULL OR p_outcome NOT IN ('succeeded', 'failed') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('核对的结果不能是“%s”', p_outcome);
    END IF;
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
    -- The description is the one Ledger::resolve stores on SQLite.
    UPDATE entries SET outcome = p_outcome,
            error_description = CASE WHEN p_outcome = 'failed'
                THEN '核对时加密狗与台账记录不符' ELSE '' END,
            differences = COALESCE(p_differences, ''), finished_at = ledger_now(),
            settled_by = session_user, settled_at = ledger_now()
        WHERE id = p_id;
END;
$$;

-- A read-back of a written key: writing (the writer records the outcome with the read-back) or
-- succeeded → verified or verification_failed, by the writer, or by the login that settled it.

CREATE OR REPLACE FUNCTION ledger_verify(p_id BIGINT, p_outcome TEXT, p_differences TEXT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    e entries%ROWTYPE;
BEGIN
    IF p_outcome IS NULL OR p_outcome NOT IN ('verified', 'verification_failed') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('校验的结果不能是“%s”', p_outcome);
    END IF;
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

-- Fixed to this schema and pg_temp last, callable by operators only (as in step 4). The checks
-- are the functions' own and not granted.
DO $$
DECLARE
    f REGPROCEDURE;
BEGIN
    FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace
            AND p.proname IN ('ledger_abandon_after', 'ledger_check_properties',
                'ledger_begin_write', 'ledger_mark_abandoned', 'ledger_resolve',
                'ledger_verify') LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f, current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator')
            AND f::text NOT LIKE 'ledger_check_properties%' AND f::text NOT LIKE 'ledger_abandon_after%' THEN
            EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO lanyao_operator', f);
        END IF;
    END LOOP;
END;
$$;
