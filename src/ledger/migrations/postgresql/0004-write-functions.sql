-- Operators write the ledger only through these functions; they hold no right to write any table.
-- Each function is the schema owner's (SECURITY DEFINER), allows only the outcome's legal moves,
-- and stamps the operator (the login, session_user) and the time (the server's clock) itself, so
-- that no desk can forge an entry, its writer or its time, nor rewrite a finished one. Refusals
-- carry SQLSTATEs of class LY, which the program maps to numbered Chinese messages (errors.cpp):
--   LY001 the entry is not in a state that allows this move
--   LY002 the entry is another operator's
--   LY005 the values given are not acceptable

-- The stored time form, "2026-12-12T08:30:00.123Z", from the server's clock.
CREATE FUNCTION ledger_now() RETURNS TEXT LANGUAGE sql AS $$
    SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$$;

-- A new entry "writing", before WriteKey; returns its id. The serial must be the SerNo of the
-- properties written.
CREATE FUNCTION ledger_begin_write(p_station TEXT, p_source TEXT, p_order_ref TEXT,
    p_process_id BIGINT, p_serial TEXT, p_properties TEXT) RETURNS BIGINT
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    v_serial TEXT;
    v_id BIGINT;
BEGIN
    BEGIN
        v_serial := COALESCE(p_properties::jsonb ->> 'SerNo', '');
    EXCEPTION WHEN invalid_text_representation THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '写入的内容不是有效的 JSON';
    END;
    IF p_serial IS DISTINCT FROM v_serial THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('序列号“%s”与写入的 SerNo“%s”不同', p_serial, v_serial);
    END IF;
    INSERT INTO entries (written_at, serial, properties, station, operator, source, order_ref,
            process_id, outcome)
        VALUES (ledger_now(), p_serial, p_properties, p_station, session_user, p_source,
            p_order_ref, p_process_id, 'writing')
        RETURNING id INTO v_id;
    RETURN v_id;
END;
$$;

-- The outcome of WriteKey, by the entry's writer: writing → succeeded, failed, or unknown (an
-- outcome that could not be committed in time). The owner is not exempt: the owner needs no
-- function to write its own tables, and one rule for all keeps the function simple.
CREATE FUNCTION ledger_finish_write(p_id BIGINT, p_outcome TEXT, p_error_number INTEGER,
    p_error_description TEXT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    e entries%ROWTYPE;
BEGIN
    IF p_outcome IS NULL OR p_outcome NOT IN ('succeeded', 'failed', 'unknown') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('写入的结果不能是“%s”', p_outcome);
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

-- The sweep: an entry "writing" whose writer ended becomes unknown, from any desk (a station marks
-- the entries of its processes that are gone).
CREATE FUNCTION ledger_mark_abandoned(p_id BIGINT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    UPDATE entries SET outcome = 'unknown', finished_at = ledger_now()
        WHERE id = p_id AND outcome = 'writing';
    IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('台账中找不到仍在“写入中”的第 %s 条记录', p_id);
    END IF;
END;
$$;

-- A check after reading the key back: unknown or writing → succeeded, or failed with the
-- differences, from any desk.
CREATE FUNCTION ledger_resolve(p_id BIGINT, p_outcome TEXT, p_differences TEXT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    IF p_outcome IS NULL OR p_outcome NOT IN ('succeeded', 'failed') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('核对的结果不能是“%s”', p_outcome);
    END IF;
    -- The description is the one Ledger::resolve stores on SQLite.
    UPDATE entries SET outcome = p_outcome,
            error_description = CASE WHEN p_outcome = 'failed'
                THEN '核对时加密狗与台账记录不符' ELSE '' END,
            differences = COALESCE(p_differences, ''), finished_at = ledger_now()
        WHERE id = p_id AND outcome IN ('unknown', 'writing');
    IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('台账中第 %s 条记录的结果已经确定，不能再改', p_id);
    END IF;
END;
$$;

-- A read-back of a written key: succeeded (from any desk), or writing (by its writer, who
-- records the outcome with the read-back) → verified or verification_failed.
CREATE FUNCTION ledger_verify(p_id BIGINT, p_outcome TEXT, p_differences TEXT) RETURNS VOID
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
    IF e.outcome = 'writing' AND e.operator <> session_user THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('第 %s 条记录是 %s 写的，%s 不能记下它的结果', p_id, e.operator,
                session_user);
    END IF;
    UPDATE entries SET outcome = p_outcome, differences = COALESCE(p_differences, ''),
            finished_at = ledger_now()
        WHERE id = p_id;
END;
$$;

-- Fixed to this schema (a ledger in a schema other than public works the same) and pg_temp last,
-- so that no object an operator makes can stand in for the ledger's; only operators may call them.
DO $$
DECLARE
    f REGPROCEDURE;
BEGIN
    FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace
            AND p.proname IN ('ledger_now', 'ledger_begin_write', 'ledger_finish_write',
                'ledger_mark_abandoned', 'ledger_resolve', 'ledger_verify') LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f, current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') THEN
            EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO lanyao_operator', f);
        END IF;
    END LOOP;
    -- Ledgers set up before let operators write the table itself.
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') THEN
        REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON entries FROM lanyao_operator;
    END IF;
    REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON entries FROM PUBLIC;
END;
$$;
