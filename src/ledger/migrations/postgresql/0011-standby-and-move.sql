-- Whether the server keeps a synchronous standby, for lanyao-ledger status on any desk: operators
-- cannot read pg_stat_replication's states themselves, so this reads them with the rights of the
-- ledger's owner (who needs pg_read_all_stats to see them; without it the states read as NULL and
-- are counted as unknown). A standby counts as synchronous only while it is streaming and the
-- primary waits for it (sync or quorum); a backup's sender is no standby.
CREATE FUNCTION ledger_standby_status(OUT standby_names TEXT, OUT commit_level TEXT,
    OUT sync_standbys INTEGER, OUT async_standbys INTEGER, OUT unknown_standbys INTEGER,
    OUT in_recovery BOOLEAN, OUT server_address TEXT)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
    SELECT current_setting('synchronous_standby_names'), current_setting('synchronous_commit'),
        (SELECT count(*) FILTER (WHERE r.sync_state IN ('sync', 'quorum')
            AND r.state = 'streaming')::INTEGER
            FROM pg_stat_replication r),
        (SELECT count(*) FILTER (WHERE r.sync_state IN ('async', 'potential')
            OR (r.sync_state IN ('sync', 'quorum') AND r.state IS DISTINCT FROM 'streaming'))::INTEGER
            FROM pg_stat_replication r WHERE r.state IS DISTINCT FROM 'backup'),
        (SELECT count(*) FILTER (WHERE r.sync_state IS NULL)::INTEGER
            FROM pg_stat_replication r),
        pg_is_in_recovery(),
        CASE WHEN inet_server_addr() IS NULL THEN NULL
            ELSE host(inet_server_addr()) || ':' || inet_server_port() END
$$;

-- A desk's SQLite ledger moved into this one by lanyao-ledger move, run as the ledger's owner. The
-- program fills the temporary tables move_entries, move_orders, move_order_records and
-- move_order_keys (each LIKE its table) with the desk's rows, with their own ids, in the same
-- transaction, and then calls these.
--
-- What stands in the way of a move, all at once: 'moved' when a move of the desk ledger's head
-- p_head is already in the chain (its time), 'serial' for each serial of the desk already in this
-- ledger, 'order' for each order number already here.
CREATE FUNCTION ledger_move_conflicts(p_head TEXT)
RETURNS TABLE (kind TEXT, value TEXT)
LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
BEGIN
    RETURN QUERY SELECT 'moved'::TEXT, min(stamped_at) FROM ledger_events
        WHERE via = 'move' AND change = 'move' AND row_key = p_head
        HAVING count(*) > 0;
    RETURN QUERY SELECT 'serial'::TEXT, s.serial FROM (
            SELECT serial FROM pg_temp.move_entries
            UNION SELECT serial FROM pg_temp.move_order_keys
            UNION SELECT serial FROM pg_temp.move_order_records) s
        WHERE s.serial <> '' AND (EXISTS (SELECT 1 FROM entries e WHERE e.serial = s.serial)
            OR EXISTS (SELECT 1 FROM order_keys k WHERE k.serial = s.serial)
            OR EXISTS (SELECT 1 FROM order_records r WHERE r.serial = s.serial))
        ORDER BY s.serial;
    RETURN QUERY SELECT 'order'::TEXT, o.number FROM pg_temp.move_orders o
        WHERE EXISTS (SELECT 1 FROM orders x WHERE x.number = o.number)
        ORDER BY o.number;
END;
$$;

-- The move itself, in the caller's transaction: the desk's rows get new ids here (orders, keys
-- and records follow their order's and entry's new ids) and keep everything else, their times,
-- stations, operators and outcomes included. They enter the chain as one event
-- via 'move', change 'move', row key p_head, row data {"moved_from":p_head,"station":p_station},
-- then one event per row via 'move', change 'insert', the row as the tables' triggers note it.
-- The tables' chain triggers are switched off for these inserts only (they would name the
-- function, not the move) and on again before this returns; their tables are locked meanwhile.
CREATE FUNCTION ledger_move(p_head TEXT, p_station TEXT)
RETURNS TABLE (entries_moved BIGINT, orders_moved BIGINT, records_moved BIGINT, keys_moved BIGINT)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    r RECORD;
    v_conflicts BIGINT;
BEGIN
    IF NOT pg_has_role(session_user,
            (SELECT relowner FROM pg_class WHERE oid = 'entries'::regclass), 'MEMBER') THEN
        RAISE EXCEPTION USING ERRCODE = 'LY002',
            MESSAGE = '只有共享台账的所有者能把工作站的台账搬进来';
    END IF;
    LOCK TABLE entries, orders, order_records, order_keys IN ACCESS EXCLUSIVE MODE;
    SELECT count(*) INTO v_conflicts FROM ledger_move_conflicts(p_head);
    IF v_conflicts > 0 THEN
        RAISE EXCEPTION USING ERRCODE = 'LY004',
            MESSAGE = format('这个工作站的台账与共享台账有 %s 处冲突，一条也没有搬', v_conflicts);
    END IF;

    CREATE TEMP TABLE move_entry_ids ON COMMIT DROP AS
        SELECT id AS old_id, nextval(pg_get_serial_sequence('entries', 'id')) AS new_id
        FROM (SELECT id FROM pg_temp.move_entries ORDER BY id) s;
    CREATE TEMP TABLE move_order_ids ON COMMIT DROP AS
        SELECT id AS old_id, nextval(pg_get_serial_sequence('orders', 'id')) AS new_id
        FROM (SELECT id FROM pg_temp.move_orders ORDER BY id) s;
    CREATE TEMP TABLE move_key_ids ON COMMIT DROP AS
        SELECT id AS old_id, nextval(pg_get_serial_sequence('order_keys', 'id')) AS new_id
        FROM (SELECT id FROM pg_temp.move_order_keys ORDER BY id) s;

    ALTER TABLE entries DISABLE TRIGGER entries_chain;
    ALTER TABLE orders DISABLE TRIGGER orders_chain;
    ALTER TABLE order_records DISABLE TRIGGER order_records_chain;
    ALTER TABLE order_keys DISABLE TRIGGER order_keys_chain;

    PERFORM chain_append('move', 'ledger_events', 'move', p_head,
        format('{"moved_from":%s,"station":%s}', to_json(p_head), to_json(p_station)));

    INSERT INTO entries OVERRIDING SYSTEM VALUE
        SELECT p.* FROM pg_temp.move_entries m
            JOIN pg_temp.move_entry_ids i ON i.old_id = m.id
            CROSS JOIN LATERAL jsonb_populate_record(NULL::entries,
                to_jsonb(m) || jsonb_build_object('id', i.new_id)) p
        ORDER BY i.new_id;
    INSERT INTO orders OVERRIDING SYSTEM VALUE
        SELECT p.* FROM pg_temp.move_orders m
            JOIN pg_temp.move_order_ids i ON i.old_id = m.id
            CROSS JOIN LATERAL jsonb_populate_record(NULL::orders,
                to_jsonb(m) || jsonb_build_object('id', i.new_id)) p
        ORDER BY i.new_id;
    INSERT INTO order_records
        SELECT p.* FROM pg_temp.move_order_records m
            JOIN pg_temp.move_order_ids i ON i.old_id = m.order_id
            CROSS JOIN LATERAL jsonb_populate_record(NULL::order_records,
                to_jsonb(m) || jsonb_build_object('order_id', i.new_id)) p
        ORDER BY i.new_id, m.sequence;
    INSERT INTO order_keys OVERRIDING SYSTEM VALUE
        SELECT p.* FROM pg_temp.move_order_keys m
            JOIN pg_temp.move_key_ids k ON k.old_id = m.id
            JOIN pg_temp.move_order_ids o ON o.old_id = m.order_id
            LEFT JOIN pg_temp.move_entry_ids e ON e.old_id = m.entry_id
            CROSS JOIN LATERAL jsonb_populate_record(NULL::order_keys,
                to_jsonb(m) || jsonb_build_object('id', k.new_id, 'order_id', o.new_id,
                    'entry_id', e.new_id)) p
        ORDER BY k.new_id;

    FOR r IN SELECT t.id::TEXT AS row_key, to_jsonb(t)::TEXT AS row_data
            FROM entries t JOIN pg_temp.move_entry_ids i ON i.new_id = t.id ORDER BY t.id LOOP
        PERFORM chain_append('move', 'entries', 'insert', r.row_key, r.row_data);
    END LOOP;
    FOR r IN SELECT t.id::TEXT AS row_key, to_jsonb(t)::TEXT AS row_data
            FROM orders t JOIN pg_temp.move_order_ids i ON i.new_id = t.id ORDER BY t.id LOOP
        PERFORM chain_append('move', 'orders', 'insert', r.row_key, r.row_data);
    END LOOP;
    FOR r IN SELECT t.order_id || ':' || t.sequence AS row_key, to_jsonb(t)::TEXT AS row_data
            FROM order_records t JOIN pg_temp.move_order_ids i ON i.new_id = t.order_id
            ORDER BY t.order_id, t.sequence LOOP
        PERFORM chain_append('move', 'order_records', 'insert', r.row_key, r.row_data);
    END LOOP;
    FOR r IN SELECT t.id::TEXT AS row_key, to_jsonb(t)::TEXT AS row_data
            FROM order_keys t JOIN pg_temp.move_key_ids i ON i.new_id = t.id ORDER BY t.id LOOP
        PERFORM chain_append('move', 'order_keys', 'insert', r.row_key, r.row_data);
    END LOOP;

    ALTER TABLE entries ENABLE TRIGGER entries_chain;
    ALTER TABLE orders ENABLE TRIGGER orders_chain;
    ALTER TABLE order_records ENABLE TRIGGER order_records_chain;
    ALTER TABLE order_keys ENABLE TRIGGER order_keys_chain;

    RETURN QUERY SELECT (SELECT count(*) FROM pg_temp.move_entry_ids),
        (SELECT count(*) FROM pg_temp.move_order_ids),
        (SELECT count(*) FROM pg_temp.move_order_records),
        (SELECT count(*) FROM pg_temp.move_key_ids);
END;
$$;
