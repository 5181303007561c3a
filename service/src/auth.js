// better-auth: e-mail and password sign-in, bearer tokens for the desktop program (it keeps no
// cookies of its own), and organizations, which scope every patient and file.
import { betterAuth } from 'better-auth';
import { bearer } from 'better-auth/plugins/bearer';
import { organization } from 'better-auth/plugins/organization';
import { getMigrations } from 'better-auth/db/migration';

export function createAuth({ db, settings, baseURL }) {
  // Prepared on first use: the member table exists only once the migration has run.
  let firstMembership;
  return betterAuth({
    appName: 'Vantrell',
    baseURL,
    database: db,
    secret: settings.authSecret,
    trustedOrigins: settings.trustedOrigins,
    emailAndPassword: {
      enabled: true,
      // Accounts are made by the seed, not by whoever reaches the service.
      disableSignUp: true,
    },
    plugins: [bearer(), organization()],
    databaseHooks: {
      session: {
        create: {
          // The program never picks an organization: it expects its session to carry one.
          before: async (session) => {
            firstMembership ??= db.prepare(
              'SELECT organizationId FROM member WHERE userId = ? ORDER BY createdAt, id LIMIT 1',
            );
            const membership = firstMembership.get(session.userId);
            return {
              data: { ...session, activeOrganizationId: membership?.organizationId ?? null },
            };
          },
        },
      },
    },
    // The end-to-end tests sign in far more often than a person would.
    rateLimit: { enabled: false },
    advanced: {
      // Keep the origin check on even when NODE_ENV=test, where better-auth would skip it.
      disableOriginCheck: false,
    },
    telemetry: { enabled: false },
  });
}

export async function migrateAuthTables(auth) {
  const { runMigrations } = await getMigrations(auth.options);
  await runMigrations();
}
