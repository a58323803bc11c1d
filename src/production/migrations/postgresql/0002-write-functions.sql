-- Operators change orders and their keys only through these functions (as the ledger's entries,
-- ledger step 4, whose functions these call): each is the schema owner's (SECURITY DEFINER),
-- allows only the legal moves, and stamps the operator (session_user) and the time (the server's
-- clock) itself. Refusals carry SQLSTATEs of class LY (mapped in the program's errors.cpp):
--   LY001 the key is not in a state that allows this move
--   LY002 the key is another operator's
--   LY003 the ledger entry given is not this key's write
--   LY004 the order does not take this change
--   LY005 the values given are not acceptable

-- A new order; next_sequence starts at the pattern's first number, or 0 for an imported order
-- (its records are added next, by production_add_record). Returns its id and creation time.
CREATE FUNCTION production_create_order(p_number TEXT, p_customer TEXT, p_quantity INTEGER,
    p_prefix TEXT, p_first_number BIGINT, p_width INTEGER, p_net_user_count INTEGER,
    p_net_user_count_server INTEGER, p_net_user_count_pos INTEGER, p_version INTEGER,
    p_register_time_limit INTEGER, p_is_register INTEGER, p_is_remote INTEGER,
    p_is_print_bar INTEGER, p_is_tillra_data_trans INTEGER, p_ver_mobile INTEGER)
RETURNS TABLE (order_id BIGINT, order_created TEXT)
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
    IF p_quantity IS NULL OR p_quantity < 1 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '生产单的数量必须大于 0';
    END IF;
    IF NOT ((p_prefix IS NULL AND p_first_number IS NULL AND p_width IS NULL)
        OR (p_prefix IS NOT NULL AND p_first_number >= 0 AND p_width BETWEEN 1 AND 18)) THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '生产单的序列号规则不完整或超出范围';
    END IF;
    order_created := ledger_now();
    INSERT INTO orders (number, customer, quantity, prefix, first_number, width, created_utc,
            next_sequence, net_user_count, net_user_count_server, net_user_count_pos, version,
            register_time_limit, is_register, is_remote, is_print_bar, is_tillra_data_trans,
            ver_mobile)
        VALUES (p_number, p_customer, p_quantity, p_prefix, p_first_number, p_width,
            order_created, COALESCE(p_first_number, 0), p_net_user_count,
            p_net_user_count_server, p_net_user_count_pos, p_version, p_register_time_limit,
            p_is_register, p_is_remote, p_is_print_bar, p_is_tillra_data_trans, p_ver_mobile)
        RETURNING id INTO order_id;
    RETURN NEXT;
END;
$$;

-- The next record of an imported order: only while no serial has been taken from it, numbered
-- next in line and below its quantity.
CREATE FUNCTION production_add_record(p_order_id BIGINT, p_serial TEXT, p_net_user_count INTEGER,
    p_net_user_count_server INTEGER, p_net_user_count_pos INTEGER, p_version INTEGER,
    p_register_time_limit INTEGER, p_is_register INTEGER, p_is_remote INTEGER,
    p_is_print_bar INTEGER, p_is_tillra_data_trans INTEGER, p_ver_mobile INTEGER) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    o orders%ROWTYPE;
    v_sequence BIGINT;
BEGIN
    SELECT * INTO o FROM orders WHERE id = p_order_id FOR UPDATE;
    IF NOT FOUND OR o.prefix IS NOT NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('第 %s 号生产单不是导入记录的生产单', p_order_id);
    END IF;
    IF o.next_sequence <> 0 OR EXISTS (SELECT 1 FROM order_keys WHERE order_id = o.id) THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('生产单 %s 已经开始分配序列号，不能再加记录', o.number);
    END IF;
    SELECT COALESCE(MAX(sequence) + 1, 0) INTO v_sequence FROM order_records
        WHERE order_id = o.id;
    IF v_sequence >= o.quantity THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('生产单 %s 的 %s 条记录已经齐了', o.number, o.quantity);
    END IF;
    INSERT INTO order_records (order_id, sequence, serial, net_user_count, net_user_count_server,
            net_user_count_pos, version, register_time_limit, is_register, is_remote,
            is_print_bar, is_tillra_data_trans, ver_mobile)
        VALUES (o.id, v_sequence, p_serial, p_net_user_count, p_net_user_count_server,
            p_net_user_count_pos, p_version, p_register_time_limit, p_is_register, p_is_remote,
            p_is_print_bar, p_is_tillra_data_trans, p_ver_mobile);
END;
$$;

-- Claimed keys whose ledger entry a sweep found without its writer (unknown), or that a check
-- settled before their order did (succeeded, failed), are in flight no more: interrupted.
CREATE FUNCTION production_settle_interrupted(p_order_id BIGINT) RETURNS INTEGER
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    v_count INTEGER;
BEGIN
    UPDATE order_keys k SET state = 'interrupted'
        WHERE k.order_id = p_order_id AND k.state = 'claimed'
        AND EXISTS (SELECT 1 FROM entries e JOIN orders o ON o.number = e.order_ref
            WHERE o.id = k.order_id AND e.serial = k.serial AND e.source = 'production'
            AND e.outcome IN ('unknown', 'succeeded', 'failed'));
    GET DIAGNOSTICS v_count = ROW_COUNT;
    RETURN v_count;
END;
$$;

-- Takes the order's next serial, as the program does on SQLite: the order's row locked, its
-- interrupted keys settled, then "full" (every key it still needs is verified or under way: the
-- counts say which), "no_serial_left", or "taken" with the key made here.
CREATE FUNCTION production_claim(p_order_id BIGINT, p_station TEXT)
RETURNS TABLE (status TEXT, key_id BIGINT, key_sequence BIGINT, key_serial TEXT, key_taken TEXT,
    key_operator TEXT, verified BIGINT, in_flight BIGINT)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    o orders%ROWTYPE;
BEGIN
    SELECT * INTO o FROM orders WHERE id = p_order_id FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('没有第 %s 号生产单', p_order_id);
    END IF;
    PERFORM production_settle_interrupted(o.id);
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

-- What became of a claimed key, by the operator who claimed it: verified, failed or mismatch.
-- A verified or mismatched key names its ledger entry, which must be this key's write, and that
-- entry's verification is set here, in the same change.
CREATE FUNCTION production_finish_key(p_key_id BIGINT, p_state TEXT, p_detail TEXT,
    p_entry_id BIGINT) RETURNS VOID
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    k order_keys%ROWTYPE;
BEGIN
    IF p_state IS NULL OR p_state NOT IN ('verified', 'failed', 'mismatch') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('加密狗的结果不能是“%s”', p_state);
    END IF;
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
    IF p_entry_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM entries e
            JOIN orders o ON o.number = e.order_ref
            WHERE e.id = p_entry_id AND o.id = k.order_id AND e.serial = k.serial
            AND e.source = 'production') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY003',
            MESSAGE = format('第 %s 条台账记录不是序列号 %s 的写入', p_entry_id, k.serial);
    END IF;
    IF p_state <> 'failed' THEN
        PERFORM ledger_verify(p_entry_id,
            CASE WHEN p_state = 'verified' THEN 'verified' ELSE 'verification_failed' END,
            p_detail);
    END IF;
    UPDATE order_keys SET state = p_state, detail = COALESCE(p_detail, ''), entry_id = p_entry_id
        WHERE id = k.id;
END;
$$;

-- Settles a cut-off key by a read-back of it, from any desk: an interrupted key (or a claimed
-- one whose write has ended) becomes verified when nothing differs (its entry resolved succeeded
-- and verified), otherwise failed (its entry, if still open, resolved failed with the
-- differences). Returns the key's new state and entry.
CREATE FUNCTION production_settle_key(p_key_id BIGINT, p_differences TEXT,
    p_verified_detail TEXT, p_failed_detail TEXT)
RETURNS TABLE (key_state TEXT, key_entry_id BIGINT)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    k order_keys%ROWTYPE;
    e entries%ROWTYPE;
    v_found BOOLEAN;
BEGIN
    SELECT * INTO k FROM order_keys WHERE id = p_key_id FOR UPDATE;
    IF NOT FOUND OR k.state NOT IN ('claimed', 'interrupted') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('序列号 %s 的结果已经记下了', COALESCE(k.serial, p_key_id::TEXT));
    END IF;
    -- The key's write: production's newest entry of this serial under its order.
    SELECT e2.* INTO e FROM entries e2 JOIN orders o ON o.number = e2.order_ref
        WHERE o.id = k.order_id AND e2.serial = k.serial AND e2.source = 'production'
        ORDER BY e2.id DESC LIMIT 1;
    v_found := FOUND;
    IF k.state = 'claimed' AND (NOT v_found OR e.outcome = 'writing') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('序列号 %s 仍在写入', k.serial);
    END IF;
    -- A write its recorder saw fail stays failed, whatever the key holds now.
    IF COALESCE(p_differences, '') = ''
        AND NOT (v_found AND e.outcome IN ('failed', 'verification_failed')) THEN
        IF NOT v_found THEN
            RAISE EXCEPTION USING ERRCODE = 'LY003',
                MESSAGE = format('序列号 %s 没有台账记录，不能记为已校验', k.serial);
        END IF;
        IF e.outcome IN ('unknown', 'writing') THEN
            PERFORM ledger_resolve(e.id, 'succeeded', '');
        END IF;
        IF e.outcome <> 'verified' THEN
            PERFORM ledger_verify(e.id, 'verified', '');
        END IF;
        key_state := 'verified';
    ELSE
        IF v_found AND e.outcome IN ('unknown', 'writing') THEN
            PERFORM ledger_resolve(e.id, 'failed', p_differences);
        END IF;
        key_state := 'failed';
    END IF;
    key_entry_id := CASE WHEN v_found THEN e.id END;
    UPDATE order_keys SET state = key_state,
            detail = COALESCE(CASE key_state WHEN 'verified' THEN p_verified_detail
                ELSE p_failed_detail END, ''),
            entry_id = key_entry_id
        WHERE id = k.id;
    RETURN NEXT;
END;
$$;

-- Fixed to this schema and pg_temp last, callable by operators only (see ledger step 4).
DO $$
DECLARE
    f REGPROCEDURE;
BEGIN
    FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace
            AND p.proname IN ('production_create_order', 'production_add_record',
                'production_settle_interrupted', 'production_claim', 'production_finish_key',
                'production_settle_key') LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f, current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') THEN
            EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO lanyao_operator', f);
        END IF;
    END LOOP;
    -- Ledgers set up before let operators write the tables themselves.
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator') THEN
        REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON orders, order_records, order_keys
            FROM lanyao_operator;
    END IF;
    REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON orders, order_records, order_keys FROM PUBLIC;
END;
$$;
