-- The operators' rights on the shared PostgreSQL ledger, in one place: run by the migration runner
-- after it applied any step, and at the end of the administrators' setup file. Run again, it
-- changes nothing. It touches only what the running role owns in the ledger's schema, so a step
-- that makes a table or a function grants nothing itself.
--
-- Operators (the group role lanyao_operator, where it exists) read every table and write none:
-- the grants of earlier setups (INSERT on the tables, UPDATE of some columns) are taken back
-- here. They call the functions, which allow only the legal moves (docs/ledger.md); each function
-- is fixed to this schema and then pg_temp, so that no object an operator makes can stand in for
-- the ledger's, and nobody else may call it. Trigger functions are the tables' own; the checks
-- that the write functions run for themselves, the event chain's append and hash, and the move of
-- a desk's ledger (its owner's alone) are callable by nobody else; ledger_standby_status is the
-- operators' window on the server's standby, whose states they cannot read themselves. Every
-- function, trigger functions included, has its search_path fixed.
DO $$
DECLARE
    v_operators BOOLEAN := EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'lanyao_operator');
    v_table REGCLASS;
    v_function REGPROCEDURE;
    v_name TEXT;
BEGIN
    IF v_operators THEN
        EXECUTE format('GRANT USAGE ON SCHEMA %I TO lanyao_operator', current_schema());
    END IF;
    FOR v_table IN SELECT c.oid::regclass FROM pg_class c
            WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p')
            AND pg_get_userbyid(c.relowner) = current_user LOOP
        EXECUTE format('REVOKE ALL ON %s FROM PUBLIC', v_table);
        IF v_operators THEN
            EXECUTE format('REVOKE ALL ON %s FROM lanyao_operator', v_table);
            EXECUTE format('GRANT SELECT ON %s TO lanyao_operator', v_table);
        END IF;
    END LOOP;
    FOR v_function, v_name IN SELECT p.oid::regprocedure, p.proname FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace AND p.prokind = 'f'
            AND p.prorettype <> 'trigger'::regtype AND pg_get_userbyid(p.proowner) = current_user LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', v_function,
            current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', v_function);
        IF v_operators AND v_name NOT IN ('ledger_abandon_after', 'ledger_check_properties',
                'production_check_value', 'production_check_licence', 'production_check_serial',
                'chain_append', 'chain_event_hash', 'chain_write_functions', 'ledger_move',
                'ledger_move_conflicts')
                THEN
            EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO lanyao_operator', v_function);
        END IF;
    END LOOP;
    -- Trigger functions too: chain_record_change() runs with the owner's rights, and none of
    -- them may find an object an operator made first on its path.
    FOR v_function IN SELECT p.oid::regprocedure FROM pg_proc p
            WHERE p.pronamespace = current_schema()::regnamespace AND p.prokind = 'f'
            AND p.prorettype = 'trigger'::regtype AND pg_get_userbyid(p.proowner) = current_user LOOP
        EXECUTE format('ALTER FUNCTION %s SET search_path = %I, pg_temp', v_function,
            current_schema());
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', v_function);
    END LOOP;
END;
$$;
