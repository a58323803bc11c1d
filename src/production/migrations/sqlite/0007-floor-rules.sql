-- A production write carries exactly the licence its order gives that serial: the order's terms
-- with the serial, or the imported record of that serial; nothing more, nothing less. As the
-- production write's link (step 4), the rule needs only the new entry, so the schema keeps it;
-- the server's ledger_begin_write keeps the same. A refusal begins with the class the server's
-- functions use (errors.cpp).
CREATE TRIGGER entries_production_terms AFTER INSERT ON entries
WHEN NEW.source = 'production'
BEGIN
    -- Only for a serial the writer may write (the link's own refusals come first, whichever
    -- trigger runs first).
    SELECT RAISE(ABORT, 'LY005 写入的授权与生产单给这个序列号定的不同，批量写狗只能写生产单的授权')
        WHERE EXISTS (SELECT 1 FROM order_keys k JOIN orders o ON o.id = k.order_id
            WHERE o.number = NEW.order_ref AND k.serial = NEW.serial AND k.state = 'claimed'
                AND (k.entry_id IS NULL OR k.entry_id = NEW.id) AND k.operator = NEW.operator)
        AND NOT EXISTS (SELECT 1 FROM order_keys k JOIN orders o ON o.id = k.order_id
            LEFT JOIN order_records r ON o.prefix IS NULL AND r.order_id = o.id
                AND r.sequence = k.sequence
            WHERE o.number = NEW.order_ref AND k.serial = NEW.serial
                AND json_valid(NEW.properties)
                AND (SELECT COUNT(*) FROM json_each(NEW.properties)) = 11
                AND json_type(NEW.properties, '$.SerNo') = 'text'
                AND json_extract(NEW.properties, '$.SerNo') = k.serial
                AND json_type(NEW.properties, '$.NetUserCount') = 'integer'
                AND json_extract(NEW.properties, '$.NetUserCount')
                    = COALESCE(r.net_user_count, o.net_user_count)
                AND json_type(NEW.properties, '$.NetUserCount_Server') = 'integer'
                AND json_extract(NEW.properties, '$.NetUserCount_Server')
                    = COALESCE(r.net_user_count_server, o.net_user_count_server)
                AND json_type(NEW.properties, '$.NetUserCount_Pos') = 'integer'
                AND json_extract(NEW.properties, '$.NetUserCount_Pos')
                    = COALESCE(r.net_user_count_pos, o.net_user_count_pos)
                AND json_type(NEW.properties, '$.Version') = 'integer'
                AND json_extract(NEW.properties, '$.Version') = COALESCE(r.version, o.version)
                AND json_type(NEW.properties, '$.RegisterTimeLimit') = 'integer'
                AND json_extract(NEW.properties, '$.RegisterTimeLimit')
                    = COALESCE(r.register_time_limit, o.register_time_limit)
                AND json_type(NEW.properties, '$.IsRegister') = 'integer'
                AND json_extract(NEW.properties, '$.IsRegister')
                    = COALESCE(r.is_register, o.is_register)
                AND json_type(NEW.properties, '$.IsRemote')
                    = CASE COALESCE(r.is_remote, o.is_remote) WHEN 0 THEN 'false' ELSE 'true' END
                AND json_type(NEW.properties, '$.IsPrintBar')
                    = CASE COALESCE(r.is_print_bar, o.is_print_bar) WHEN 0 THEN 'false' ELSE 'true' END
                AND json_type(NEW.properties, '$.IsTillraDataTrans')
                    = CASE COALESCE(r.is_tillra_data_trans, o.is_tillra_data_trans)
                        WHEN 0 THEN 'false' ELSE 'true' END
                AND json_type(NEW.properties, '$.VerMobile')
                    = CASE COALESCE(r.ver_mobile, o.ver_mobile) WHEN 0 THEN 'false' ELSE 'true' END);
END;
