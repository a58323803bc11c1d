-- Rules that keep an order going and its keys true (docs/ledger.md, "Who may make which move"):
-- a login holds at most one claimed serial of an order whose write it has not begun, and a claim
-- whose write was not begun within production_claim_release_after() may be released by any
-- login as interrupted; the station and a key's detail go through the text rule; a cut-off key is
-- settled only by a read-back of it, which the server compares with what was written itself.

-- How long a claimed serial may wait for its write before any login may release it. The program
-- takes a serial and begins its write in one commit, so only a claim made without the program
-- ever waits at all.
CREATE FUNCTION production_claim_release_after() RETURNS INTERVAL LANGUAGE sql IMMUTABLE AS $$
    SELECT INTERVAL '2 minutes'
$$;

-- What a key's write must carry, as its record's properties: the order's terms with the key's
-- serial, or the imported record of that serial.
CREATE FUNCTION production_key_terms(p_key_id BIGINT) RETURNS JSONB
LANGUAGE sql STABLE AS $$
SELECT jsonb_build_object('SerNo', k.serial,
        'NetUserCount', COALESCE(r.net_user_count, o.net_user_count),
        'NetUserCount_Server', COALESCE(r.net_user_count_server, o.net_user_count_server),
        'NetUserCount_Pos', COALESCE(r.net_user_count_pos, o.net_user_count_pos),
        'Version', COALESCE(r.version, o.version),
        'RegisterTimeLimit', COALESCE(r.register_time_limit, o.register_time_limit),
        'IsRegister', COALESCE(r.is_register, o.is_register),
        'IsRemote', COALESCE(r.is_remote, o.is_remote) <> 0,
        'IsPrintBar', COALESCE(r.is_print_bar, o.is_print_bar) <> 0,
        'IsTillraDataTrans', COALESCE(r.is_tillra_data_trans, o.is_tillra_data_trans) <> 0,
        'VerMobile', COALESCE(r.ver_mobile, o.ver_mobile) <> 0)
    FROM order_keys k JOIN orders o ON o.id = k.order_id
    LEFT JOIN order_records r ON o.prefix IS NULL AND r.order_id = o.id
        AND r.sequence = k.sequence
    WHERE k.id = p_key_id
$$;

-- Takes the order's next serial (step 2), the station held to the text rule, and refused to a
-- login that already holds a serial of this order whose write it has not begun.
CREATE OR REPLACE FUNCTION production_claim(p_order_id BIGINT, p_station TEXT)
RETURNS TABLE (status TEXT, key_id BIGINT, key_sequence BIGINT, key_serial TEXT, key_taken TEXT,
    key_operator TEXT, verified BIGINT, in_flight BIGINT)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    o orders%ROWTYPE;
    v_open TEXT;
BEGIN
    IF p_station IS NULL OR p_station = '' OR char_length(p_station) > 255 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '工作站名称是空的或太长';
    END IF;
    PERFORM ledger_check_text('工作站', p_station);
    SELECT * INTO o FROM orders WHERE id = p_order_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('没有第 %s 号生产单', p_order_id);
    END IF;
    PERFORM production_settle_interrupted(o.id);
    SELECT k.serial INTO v_open FROM order_keys k
        WHERE k.order_id = o.id AND k.state = 'claimed' AND k.entry_id IS NULL
        AND k.operator = session_user
        ORDER BY k.sequence LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('%s 在生产单 %s 中取的序列号 %s 还没有开始写，写它之前不能再取', session_user,
                o.number, v_open);
    END IF;
    SELECT COUNT(*) FILTER (WHERE k.state = 'verified'),
            COUNT(*) FILTER (WHERE k.state = 'claimed')
        INTO verified, in_flight FROM order_keys k WHERE k.order_id = o.id;
    IF verified + in_flight >= o.quantity THEN
        status := 'full';
        RETURN NEXT;
        RETURN;
    END IF;
    key_sequence := o.next_sequence;
    IF o.prefix IS NOT NULL THEN
        -- Prefix and the counter zero-padded to the width (SerialPattern::serial).
        IF o.next_sequence > 10::NUMERIC ^ o.width - 1 THEN
            status := 'no_serial_left';
            RETURN NEXT;
            RETURN;
        END IF;
        key_serial := o.prefix || lpad(o.next_sequence::TEXT, o.width, '0');
    ELSE
        SELECT r.serial INTO key_serial FROM order_records r
            WHERE r.order_id = o.id AND r.sequence = o.next_sequence;
        IF NOT FOUND THEN
            status := 'no_serial_left';
            RETURN NEXT;
            RETURN;
        END IF;
    END IF;
    UPDATE orders SET next_sequence = next_sequence + 1 WHERE id = o.id;
    key_taken := ledger_now();
    key_operator := session_user;
    INSERT INTO order_keys (order_id, sequence, serial, state, detail, taken_utc, station,
            operator)
        VALUES (o.id, key_sequence, key_serial, 'claimed', '', key_taken, p_station,
            key_operator)
        RETURNING id INTO key_id;
    status := 'taken';
    RETURN NEXT;
END;
$$;

-- A claimed serial whose write was never begun, claimed longer ago than
-- production_claim_release_after() by the server's clock: any login releases it as interrupted
-- (its serial burnt, as a cut-off key's), stamped as the one who settled it.
CREATE FUNCTION production_release_claim(p_key_id BIGINT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    k order_keys%ROWTYPE;
BEGIN
    SELECT * INTO k FROM order_keys WHERE id = p_key_id FOR UPDATE;
    IF NOT FOUND OR k.state <> 'claimed' OR k.entry_id IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('序列号 %s 不是取了还没开始写的序列号，不能作废',
                COALESCE(k.serial, p_key_id::TEXT));
    END IF;
    IF k.taken_utc::timestamp > (clock_timestamp() AT TIME ZONE 'UTC')
            - production_claim_release_after() THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('序列号 %s 是 %s 取的，%s 要等它取了超过 %s 分钟还没开始写才能作废它',
                k.serial, k.operator, session_user,
                extract(epoch FROM production_claim_release_after())::INTEGER / 60);
    END IF;
    UPDATE order_keys SET state = 'interrupted',
            detail = format('取号后 %s 分钟内没有开始写入，已作废',
                extract(epoch FROM production_claim_release_after())::INTEGER / 60),
            settled_by = session_user, settled_at = ledger_now()
        WHERE id = k.id;
END;
$$;

-- What became of a claimed key (step 3), its detail held to the text rule.
CREATE OR REPLACE FUNCTION production_finish_key(p_key_id BIGINT, p_state TEXT, p_detail TEXT,
    p_entry_id BIGINT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    k order_keys%ROWTYPE;
BEGIN
    IF p_state IS NULL OR p_state NOT IN ('verified', 'failed', 'mismatch') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('加密狗的结果不能是“%s”', p_state);
    END IF;
    PERFORM ledger_check_text('说明', COALESCE(p_detail, ''));
    SELECT * INTO k FROM order_keys WHERE id = p_key_id FOR UPDATE;
    IF NOT FOUND OR k.state <> 'claimed' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('序列号 %s 的结果已经记下了', COALESCE(k.serial, p_key_id::TEXT));
    END IF;
    IF k.operator <> session_user THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('序列号 %s 是 %s 取的，%s 不能记下它的结果', k.serial, k.operator,
                session_user);
    END IF;
    IF p_entry_id IS NULL AND p_state <> 'failed' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY003',
            MESSAGE = format('序列号 %s 没有台账记录，不能记为已校验', k.serial);
    END IF;
    IF p_entry_id IS DISTINCT FROM k.entry_id AND p_entry_id IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY003',
            MESSAGE = format('第 %s 条台账记录不是序列号 %s 的写入', p_entry_id, k.serial);
    END IF;
    IF p_state <> 'failed' THEN
        PERFORM ledger_verify(p_entry_id,
            CASE WHEN p_state = 'verified' THEN 'verified' ELSE 'verification_failed' END,
            p_detail);
    END IF;
    UPDATE order_keys SET state = p_state, detail = COALESCE(p_detail, ''),
            entry_id = COALESCE(p_entry_id, k.entry_id)
        WHERE id = k.id;
END;
$$;

-- Settles a cut-off key by the read-back of it (p_read_back, the key's properties as JSON), from
-- any login, stamped as the settler. The server compares the read-back with the key's own write
-- (or, for a key never written, the order's terms for it): the key becomes verified when nothing
-- differs and its write was not recorded failed (the write resolved succeeded and verified),
-- otherwise failed (its write, if still unknown, resolved failed with the differences). Without
-- a read-back nothing is settled. Returns the key's new state and entry.
DROP FUNCTION production_settle_key(BIGINT, TEXT, TEXT, TEXT);
CREATE FUNCTION production_settle_key(p_key_id BIGINT, p_read_back TEXT,
    p_verified_detail TEXT, p_failed_detail TEXT)
RETURNS TABLE (key_state TEXT, key_entry_id BIGINT)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    k order_keys%ROWTYPE;
    e entries%ROWTYPE;
    v_found BOOLEAN;
    v_differences TEXT;
BEGIN
    PERFORM ledger_check_text('说明', COALESCE(p_verified_detail, ''));
    PERFORM ledger_check_text('说明', COALESCE(p_failed_detail, ''));
    SELECT * INTO k FROM order_keys WHERE id = p_key_id FOR UPDATE;
    IF NOT FOUND OR k.state NOT IN ('claimed', 'interrupted') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('序列号 %s 的结果已经记下了', COALESCE(k.serial, p_key_id::TEXT));
    END IF;
    IF p_read_back IS NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('序列号 %s 要用读回的加密狗来核对，没有读回就不能核对', k.serial);
    END IF;
    PERFORM ledger_check_properties(p_read_back);
    SELECT * INTO e FROM entries WHERE id = k.entry_id FOR UPDATE;
    v_found := FOUND;
    IF k.state = 'claimed' AND (NOT v_found OR e.outcome = 'writing') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('序列号 %s 仍在写入', k.serial);
    END IF;
    v_differences := ledger_read_back_differences(
        CASE WHEN v_found THEN e.properties ELSE production_key_terms(k.id)::TEXT END,
        p_read_back);
    IF v_differences = '' AND NOT (v_found AND e.outcome IN ('failed', 'verification_failed')) THEN
        IF NOT v_found THEN
            RAISE EXCEPTION USING ERRCODE = 'LY003',
                MESSAGE = format('序列号 %s 没有台账记录，不能记为已校验', k.serial);
        END IF;
        -- The entry's own moves, with their rules: anyone settles an unknown write by the
        -- read-back (and is stamped as its settler), the writer or that settler verifies it.
        IF e.outcome = 'unknown' THEN
            PERFORM ledger_resolve(e.id, p_read_back);
        END IF;
        IF e.outcome <> 'verified' THEN
            PERFORM ledger_verify(e.id, 'verified', '');
        END IF;
        key_state := 'verified';
    ELSE
        IF v_found AND e.outcome = 'unknown' THEN
            PERFORM ledger_resolve(e.id, p_read_back);
        END IF;
        key_state := 'failed';
    END IF;
    key_entry_id := CASE WHEN v_found THEN e.id END;
    UPDATE order_keys SET state = key_state,
            detail = COALESCE(CASE key_state WHEN 'verified' THEN p_verified_detail
                ELSE p_failed_detail END, ''),
            entry_id = key_entry_id, settled_by = session_user, settled_at = ledger_now()
        WHERE id = k.id;
    RETURN NEXT;
END;
$$;
