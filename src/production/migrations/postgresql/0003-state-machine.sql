-- Orders' and keys' moves, each allowed only to the login docs/ledger.md names for it ("Who may
-- make which move"); the program makes the same checks itself on SQLite, and one contract test
-- holds the two to the same table. New here: an order names its creator, whose login alone adds
-- an imported order's records; a key is settled by its own write (order_keys.entry_id, linked
-- when its write was begun), never by another entry of its serial; a key settled by a read-back
-- names who settled it and when; orders and records keep the program's rules for their values,
-- with the program's own messages.
ALTER TABLE orders ADD COLUMN created_by TEXT;
ALTER TABLE order_keys ADD COLUMN settled_by TEXT;
ALTER TABLE order_keys ADD COLUMN settled_at TEXT;

-- Keys claimed before this step were linked only when they were finished: those still open get
-- their own write, the production entry of their serial and order by the login that claimed them.
UPDATE order_keys k SET entry_id = (SELECT MAX(e.id) FROM entries e JOIN orders o
        ON o.number = e.order_ref
    WHERE o.id = k.order_id AND e.serial = k.serial AND e.source = 'production'
        AND e.operator = k.operator)
    WHERE k.entry_id IS NULL AND k.state IN ('claimed', 'interrupted');

-- One licence value of an order or record, by the rules and in the words of the program
-- (production::licenceValue).
CREATE FUNCTION production_check_value(p_name TEXT, p_value INTEGER) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    IF p_value IS NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = format('%s 没有值。', p_name);
    END IF;
    IF p_name IN ('NetUserCount', 'NetUserCount_Server', 'NetUserCount_Pos')
        AND p_value NOT BETWEEN 0 AND 32767 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('%s 的值 %s 超出范围，应在 0 到 32767 之间。', p_name, p_value);
    END IF;
    IF p_name IN ('Version', 'RegisterTimeLimit', 'IsRegister') AND p_value NOT BETWEEN -32768 AND 32767 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('%s 的值 %s 超出范围，应在 -32768 到 32767 之间。', p_name, p_value);
    END IF;
    IF p_name IN ('IsRemote', 'IsPrintBar', 'IsTillraDataTrans', 'VerMobile')
        AND p_value NOT IN (0, 1) THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('%s 的值“%s”不是 0 或 1。', p_name, p_value);
    END IF;
END;
$$;

CREATE FUNCTION production_check_licence(p_net_user_count INTEGER,
    p_net_user_count_server INTEGER, p_net_user_count_pos INTEGER, p_version INTEGER,
    p_register_time_limit INTEGER, p_is_register INTEGER, p_is_remote INTEGER,
    p_is_print_bar INTEGER, p_is_tillra_data_trans INTEGER, p_ver_mobile INTEGER) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM production_check_value('NetUserCount', p_net_user_count);
    PERFORM production_check_value('NetUserCount_Server', p_net_user_count_server);
    PERFORM production_check_value('NetUserCount_Pos', p_net_user_count_pos);
    PERFORM production_check_value('Version', p_version);
    PERFORM production_check_value('RegisterTimeLimit', p_register_time_limit);
    PERFORM production_check_value('IsRegister', p_is_register);
    PERFORM production_check_value('IsRemote', p_is_remote);
    PERFORM production_check_value('IsPrintBar', p_is_print_bar);
    PERFORM production_check_value('IsTillraDataTrans', p_is_tillra_data_trans);
    PERFORM production_check_value('VerMobile', p_ver_mobile);
END;
$$;

-- A serial of an imported order (production/order.cpp, checkSerial).
CREATE FUNCTION production_check_serial(p_serial TEXT) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    IF p_serial IS NULL OR p_serial = '' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '序列号是空的，请填写序列号。';
    END IF;
    PERFORM ledger_check_text('序列号', p_serial);
    IF octet_length(p_serial) > 77 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = format('序列号“%s”有 %s 个字节，加密狗最多只能存 77 个字节（一个汉字占 3 个字节），请缩短序列号。',
                left(p_serial, 40) || CASE WHEN char_length(p_serial) > 40 THEN '…' ELSE '' END,
                octet_length(p_serial));
    END IF;
END;
$$;

-- A new order, by the program's rules for its header, its serial pattern and its licence
-- (checkOrderHeader, checkPattern); the creator and the time are the server's.
CREATE OR REPLACE FUNCTION production_create_order(p_number TEXT, p_customer TEXT,
    p_quantity INTEGER, p_prefix TEXT, p_first_number BIGINT, p_width INTEGER,
    p_net_user_count INTEGER, p_net_user_count_server INTEGER, p_net_user_count_pos INTEGER,
    p_version INTEGER, p_register_time_limit INTEGER, p_is_register INTEGER, p_is_remote INTEGER,
    p_is_print_bar INTEGER, p_is_tillra_data_trans INTEGER, p_ver_mobile INTEGER)
RETURNS TABLE (order_id BIGINT, order_created TEXT)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    v_last NUMERIC;
BEGIN
    IF p_number IS NULL OR btrim(p_number) = '' THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '请填写生产单号。';
    END IF;
    PERFORM ledger_check_text('生产单号', p_number);
    PERFORM ledger_check_text('客户', COALESCE(p_customer, ''));
    IF char_length(p_number) > 255 OR char_length(COALESCE(p_customer, '')) > 255 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = '生产单号和客户最多 255 个字，请缩短。';
    END IF;
    IF p_quantity IS NULL OR p_quantity NOT BETWEEN 1 AND 100000 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005',
            MESSAGE = '数量必须在 1 到 100000 之间，请改正数量。';
    END IF;
    IF NOT ((p_prefix IS NULL AND p_first_number IS NULL AND p_width IS NULL)
        OR (p_prefix IS NOT NULL AND p_first_number IS NOT NULL AND p_width IS NOT NULL)) THEN
        RAISE EXCEPTION USING ERRCODE = 'LY005', MESSAGE = '生产单的序列号规则不完整';
    END IF;
    IF p_prefix IS NOT NULL THEN
        PERFORM ledger_check_text('序列号前缀', p_prefix || '0');
        IF p_width NOT BETWEEN 1 AND 18 THEN
            RAISE EXCEPTION USING ERRCODE = 'LY005',
                MESSAGE = '序号位数必须在 1 到 18 之间，请改正位数。';
        END IF;
        IF p_first_number < 0 THEN
            RAISE EXCEPTION USING ERRCODE = 'LY005',
                MESSAGE = '起始序号不能是负数，请改正起始序号。';
        END IF;
        v_last := 10::NUMERIC ^ p_width - 1;
        IF p_first_number > v_last OR p_first_number + p_quantity - 1 > v_last THEN
            RAISE EXCEPTION USING ERRCODE = 'LY005',
                MESSAGE = format('从 %s 起的 %s 个序号超出了 %s 位数（最大 %s），请加大位数或减小起始序号。',
                    p_first_number, p_quantity, p_width, trunc(v_last));
        END IF;
        IF octet_length(p_prefix) + p_width > 77 THEN
            RAISE EXCEPTION USING ERRCODE = 'LY005',
                MESSAGE = format('序列号“%s”有 %s 个字节，加密狗最多只能存 77 个字节（一个汉字占 3 个字节），请缩短前缀或减少位数。',
                    p_prefix || lpad(p_first_number::TEXT, p_width, '0'),
                    octet_length(p_prefix) + p_width);
        END IF;
    END IF;
    PERFORM production_check_licence(p_net_user_count, p_net_user_count_server,
        p_net_user_count_pos, p_version, p_register_time_limit, p_is_register, p_is_remote,
        p_is_print_bar, p_is_tillra_data_trans, p_ver_mobile);
    order_created := ledger_now();
    INSERT INTO orders (number, customer, quantity, prefix, first_number, width, created_utc,
            next_sequence, net_user_count, net_user_count_server, net_user_count_pos, version,
            register_time_limit, is_register, is_remote, is_print_bar, is_tillra_data_trans,
            ver_mobile, created_by)
        VALUES (p_number, COALESCE(p_customer, ''), p_quantity, p_prefix, p_first_number,
            p_width, order_created, COALESCE(p_first_number, 0), p_net_user_count,
            p_net_user_count_server, p_net_user_count_pos, p_version, p_register_time_limit,
            p_is_register, p_is_remote, p_is_print_bar, p_is_tillra_data_trans, p_ver_mobile,
            session_user)
        RETURNING id INTO order_id;
    RETURN NEXT;
END;
$$;

-- The next record of an imported order: by its creator only, while no serial has been taken
-- from it, numbered next in line and below its quantity, by the program's rules for a record.
CREATE OR REPLACE FUNCTION production_add_record(p_order_id BIGINT, p_serial TEXT,
    p_net_user_count INTEGER, p_net_user_count_server INTEGER, p_net_user_count_pos INTEGER,
    p_version INTEGER, p_register_time_limit INTEGER, p_is_register INTEGER,
    p_is_remote INTEGER, p_is_print_bar INTEGER, p_is_tillra_data_trans INTEGER,
    p_ver_mobile INTEGER) RETURNS VOID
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
    IF o.created_by IS DISTINCT FROM session_user THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = format('生产单 %s 是 %s 建的，%s 不能给它加记录', o.number,
                COALESCE(o.created_by, '以前的版本'), session_user);
    END IF;
    IF o.next_sequence <> 0 OR EXISTS (SELECT 1 FROM order_keys WHERE order_id = o.id) THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('生产单 %s 已经开始分配序列号，不能再加记录', o.number);
    END IF;
    PERFORM production_check_serial(p_serial);
    PERFORM production_check_licence(p_net_user_count, p_net_user_count_server,
        p_net_user_count_pos, p_version, p_register_time_limit, p_is_register, p_is_remote,
        p_is_print_bar, p_is_tillra_data_trans, p_ver_mobile);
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

-- Claimed keys whose own write a sweep found without its writer (unknown), or that a check
-- settled before their order did (succeeded, failed), are in flight no more: interrupted.
CREATE OR REPLACE FUNCTION production_settle_interrupted(p_order_id BIGINT) RETURNS INTEGER
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    v_count INTEGER;
BEGIN
    UPDATE order_keys k SET state = 'interrupted'
        WHERE k.order_id = p_order_id AND k.state = 'claimed'
        AND EXISTS (SELECT 1 FROM entries e WHERE e.id = k.entry_id
            AND e.outcome IN ('unknown', 'succeeded', 'failed'));
    GET DIAGNOSTICS v_count = ROW_COUNT;
    RETURN v_count;
END;
$$;

-- What became of a claimed key, by the login that claimed it: verified, failed or mismatch. A
-- verified or mismatched key names its own write, whose verification is set here, in the same
-- change.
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

-- Settles a cut-off key by a read-back of it, from any login, stamped as the settler: an
-- interrupted key (or a claimed one whose own write has ended) becomes verified when nothing
-- differs and its write was not recorded failed (the write resolved succeeded and verified),
-- otherwise failed (its write, if still open, resolved failed with the differences). Returns the
-- key's new state and entry.
CREATE OR REPLACE FUNCTION production_settle_key(p_key_id BIGINT, p_differences TEXT,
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
    SELECT * INTO e FROM entries WHERE id = k.entry_id FOR UPDATE;
    v_found := FOUND;
    IF k.state = 'claimed' AND (NOT v_found OR e.outcome = 'writing') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY001',
            MESSAGE = format('序列号 %s 仍在写入', k.serial);
    END IF;
    IF COALESCE(p_differences, '') = ''
        AND NOT (v_found AND e.outcome IN ('failed', 'verification_failed')) THEN
        IF NOT v_found THEN
            RAISE EXCEPTION USING ERRCODE = 'LY003',
                MESSAGE = format('序列号 %s 没有台账记录，不能记为已校验', k.serial);
        END IF;
        -- The entry's own moves, with their rules: anyone settles an unknown write (and is
        -- stamped as its settler), the writer or that settler verifies it.
        IF e.outcome = 'unknown' THEN
            PERFORM ledger_resolve(e.id, 'succeeded', '');
        END IF;
        IF e.outcome <> 'verified' THEN
            PERFORM ledger_verify(e.id, 'verified', '');
        END IF;
        key_state := 'verified';
    ELSE
        IF v_found AND e.outcome = 'unknown' THEN
            PERFORM ledger_resolve(e.id, 'failed', p_differences);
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

-- Fixed to this schema and pg_temp last; the write functions callable by operators only (as in
-- step 2), the checks by nobody but these functions.
DO $$
DECLARE
    f REGPROCEDURE;
BEGIN
    FOR f IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace
            AND p.proname IN ('production_check_value', 'production_check_licence',
                'production_check_serial', 'production_create_order', 'production_add_record',
                'production_settle_interrupted', 'production_finish_key',
                'production_settle_key') LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', f, current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator')
            AND f::text NOT LIKE 'production_check_%' THEN
            EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO lanyao_operator', f);
        END IF;
    END LOOP;
END;
$$;
